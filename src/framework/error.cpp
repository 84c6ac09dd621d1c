/*
 * Turns a framework Error into text for people and into a structured diagnostic. message builds a
 * sentence for each kind and folds detail in where the kind carries one, while diag pairs the
 * kind's name with detail; position_diag gives a PhysicalPosition the same diagnostic form.
 */
#include "framework/error.hpp"

#include "framework/types.hpp"

namespace kavet::framework {

namespace {
// Gives the enumerator's own spelling; a value outside the listed kinds falls through to
// "Unknown".
const char* kind_name(Error::Kind kind) {
    switch (kind) {
        case Error::Kind::FailedToReceiveMessage: return "FailedToReceiveMessage";
        case Error::Kind::WindowNotFound: return "WindowNotFound";
        case Error::Kind::WindowLabelAlreadyExists: return "WindowLabelAlreadyExists";
        case Error::Kind::InvalidIcon: return "InvalidIcon";
        case Error::Kind::CreateWindow: return "CreateWindow";
        case Error::Kind::Runtime: return "Runtime";
        case Error::Kind::PluginInitialization: return "PluginInitialization";
        case Error::Kind::Setup: return "Setup";
    }
    return "Unknown";
}
}  // namespace

std::string Error::message() const {
    switch (kind) {
        case Kind::FailedToReceiveMessage: return "failed to receive message from the event loop";
        case Kind::WindowNotFound: return "window not found";
        // With detail "main" this reads: a window with label `main` already exists.
        case Kind::WindowLabelAlreadyExists: return "a window with label `" + detail + "` already exists";
        case Kind::InvalidIcon: return "invalid icon: " + detail;
        case Kind::CreateWindow: return "failed to create window: " + detail;
        case Kind::Runtime: return "runtime error: " + detail;
        // These two kinds return detail unchanged, so the text is whatever the failing facility or
        // hook supplied.
        case Kind::PluginInitialization: return detail;
        case Kind::Setup: return detail;
    }
    return detail;
}

support::Diag Error::diag() const {
    // An empty detail gives just the kind's name, with no empty text member beside it.
    if (detail.empty()) return support::Diag::raw(kind_name(kind));
    return support::Diag::tuple(kind_name(kind), {support::Diag::text(detail)});
}

support::Diag position_diag(PhysicalPosition position) {
    return support::Diag::record("PhysicalPosition", {{"x", support::Diag::raw(std::to_string(position.x))},
                                                      {"y", support::Diag::raw(std::to_string(position.y))}});
}

}  // namespace kavet::framework
