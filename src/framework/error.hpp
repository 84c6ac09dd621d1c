// The framework's error value: what went wrong with a window operation, a window or the event loop.
#pragma once

#include <expected>
#include <string>

#include "support/diagnostic.hpp"

namespace kavet::framework {

struct Error {
    enum class Kind {
        FailedToReceiveMessage,  // the event loop is gone, or did not answer
        WindowNotFound,          // the window was destroyed
        WindowLabelAlreadyExists,
        InvalidIcon,             // pixel bytes that do not match the icon's size
        CreateWindow,            // the backend could not create a window or web view
        Runtime,                 // the window runtime could not start
        PluginInitialization,    // a facility failed to initialise; the detail names it
        Setup,                   // the setup hook failed
    };
    Kind kind;
    std::string detail;  // extra text for the kinds that carry one

    std::string message() const;
    support::Diag diag() const;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error::Kind kind, std::string detail = {}) {
    return std::unexpected(Error{kind, std::move(detail)});
}

}  // namespace kavet::framework
