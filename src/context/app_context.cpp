/*
 * Builds the framework's AppContext from compiled-in data in a fixed order of steps, each failure
 * thrown as a runtime_error by fail_step. build_context_on_thread runs a builder on a thread of
 * its own with a CONTEXT_STACK_SIZE stack. An exception that escapes the builder is reported on
 * standard error, and the process ends with status 101 when no context came back.
 */
#include "context/app_context.hpp"

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "context/asset_table.hpp"
#include "context/default_icon.hpp"
#include "context/page_scripts.hpp"
#include "context/permissions.hpp"
#include "context/settings.hpp"
#include "framework/app.hpp"
#include "platform/system.hpp"

namespace kavet::context {

namespace {

// A failed step: the runtime's text for an unexpected error result, then the error's diagnostic form.
[[noreturn]] void fail_step(const support::Diag& error) {
    // The message is caught and printed by build_context_on_thread's handlers on the building
    // thread.
    throw std::runtime_error("unexpected error result: " + error.compact());
}

}  // namespace

ContextTexts compiled_texts() { return {dev_url_text(), std::nullopt}; }

framework::AppContext build_app_context(const ContextTexts& texts) {
    framework::AppContext context;
    // 1. settings, with the development-server address parsed.
    auto settings = build_app_settings(texts.dev_url);
    if (!settings) fail_step(support::url_error_diag(settings.error()));
    context.settings = std::move(*settings);
    // 2. the asset table.
    context.asset_source = make_asset_table();
    // 3. the package information: a copy of the product name and the parsed version.
    context.package.name = context.settings.product_name.value_or("");
    // The version text comes from texts.version when given, else the settings' version, else empty
    // text, which Version::parse must then accept or the step fails; e.g. a test passing "2.0.0"
    // overrides the configured version.
    const std::string version_text(texts.version.value_or(context.settings.version.value_or("")));
    auto version = support::Version::parse(version_text);
    if (!version) fail_step(version.error().diag());
    context.package.version = std::move(*version);
    context.package.authors = "you";
    context.package.description = "A desktop shell for the Kavet platform";
    context.package.module_name = "kavet";
    // 4. the manifest table; 5. the resolved grants, each window-label pattern compiled; 6. the authority.
    auto grants = build_permission_grants(build_permission_manifests());
    if (!grants) fail_step(grants.error().diag());
    context.permissions = framework::PermissionAuthority(std::move(*grants));
    // 7. the static members.
    context.default_window_icon = framework::IconImage{DEFAULT_WINDOW_ICON_RGBA, DEFAULT_WINDOW_ICON_SIZE,
                                                       DEFAULT_WINDOW_ICON_SIZE, nullptr};
    context.page_api_scripts = page_api_scripts();
    return context;
}

framework::AppContext run_context_builder() { return build_app_context(); }

framework::AppContext build_context_on_thread(const std::function<framework::AppContext()>& builder) {
    std::optional<framework::AppContext> built;
    auto started = platform::run_on_thread_with_stack(CONTEXT_STACK_SIZE, "context-builder", [&] {
        try {
            // built is set only when builder returns normally; either catch leaves it empty, which
            // the check below turns into exit status 101.
            built = builder();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "thread 'context-builder' panicked:\n%s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "thread 'context-builder' panicked\n");
        }
    });
    // A thread that cannot be started is a panic of the calling thread instead.
    if (!started) framework::panic("unable to create thread with 8MiB stack: " + started.error().message());
    if (!built) {
        std::fputs("the generated application context panicked during its creation\n", stderr);
        platform::exit_now(101);
    }
    return std::move(*built);
}

}  // namespace kavet::context
