// Building the compiled-in AppContext: once per process, on a thread of its own with an 8 MiB stack.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "framework/context.hpp"

namespace kavet::context {

inline constexpr std::size_t CONTEXT_STACK_SIZE = 8 * 1024 * 1024;

// The texts the builder parses; the compiled-in ones unless a test gives others.
struct ContextTexts {
    std::string_view dev_url;
    std::optional<std::string_view> version;  // none: the settings' own version text
};
ContextTexts compiled_texts();

// Fills the record in member order. A step that fails throws (a panic of the building thread): the
// development-server address, then the version, then each grant's window-label pattern.
framework::AppContext build_app_context(const ContextTexts& texts = compiled_texts());

// The context thread's body: build_app_context with the compiled-in texts.
framework::AppContext run_context_builder();

// Runs `builder` on the context thread and hands its record back. When the thread cannot be started
// the process panics ("unable to create thread with 8MiB stack: ..."); when the builder panics, its
// report and one line go to standard error and the process ends with status 101.
framework::AppContext build_context_on_thread(const std::function<framework::AppContext()>& builder = run_context_builder);

}  // namespace kavet::context
