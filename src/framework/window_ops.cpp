/*
 * Routes each window operation to the main thread through the app handle. Setters go through
 * command, which runs them at once on the main thread or posts them. Queries go through query,
 * which runs them with run_on_main and hands the answer back. Both check again that the window is
 * alive on the main thread just before the backend call, because it may close between the request
 * and the run. open_webview_window builds a WindowSpec and has the app core create the window on
 * the main thread in the same way.
 */
#include "framework/window_ops.hpp"

#include <future>

#include "framework/app_core.hpp"

namespace kavet::framework {

namespace {

// A setter: at once on the main thread, else queued in call order without waiting.
Result<void> command(const Window& window, std::function<Result<void>(Backend&, WindowId)> op) {
    AppHandle app = window.app();
    if (app.on_main_thread()) {
        if (!window.alive()) return fail(Error::Kind::WindowNotFound);
        return op(app.backend(), window.id());
    }
    const bool delivered = app.post([window, op = std::move(op)] {
        // The queued copy checks alive again when it finally runs, and its backend result is
        // dropped because the caller has already returned success.
        if (window.alive()) (void)op(window.app().backend(), window.id());
    });
    if (!delivered) return fail(Error::Kind::FailedToReceiveMessage);
    return {};
}

// A query: at once on the main thread, else asked of the main thread and waited for.
template <class T>
Result<T> query(const Window& window, std::function<Result<T>(Backend&, WindowId)> op) {
    AppHandle app = window.app();
    // Preset so that, if run_on_main reports success without the lambda having run, the caller
    // still gets FailedToReceiveMessage rather than a value.
    Result<T> answer = fail(Error::Kind::FailedToReceiveMessage);
    // The lambda captures answer and window by reference, so it relies on run_on_main finishing
    // the call before returning.
    auto ran = app.run_on_main([&] {
        answer = window.alive() ? op(app.backend(), window.id()) : fail(Error::Kind::WindowNotFound);
    });
    if (!ran) return std::unexpected(ran.error());
    return answer;
}

}  // namespace

Result<void> set_window_title(const Window& window, std::string title) {
    return command(window, [title = std::move(title)](Backend& b, WindowId id) { return b.set_title(id, title); });
}

Result<void> set_window_decorations(const Window& window, bool decorations) {
    return command(window, [decorations](Backend& b, WindowId id) { return b.set_decorations(id, decorations); });
}

Result<void> maximize_window(const Window& window) {
    return command(window, [](Backend& b, WindowId id) { return b.maximize(id); });
}

Result<void> focus_window(const Window& window) {
    return command(window, [](Backend& b, WindowId id) { return b.focus(id); });
}

Result<void> set_window_position(const Window& window, PhysicalPosition position) {
    return command(window, [position](Backend& b, WindowId id) { return b.set_position(id, position); });
}

Result<void> set_window_size(const Window& window, PhysicalSize size) {
    return command(window, [size](Backend& b, WindowId id) { return b.set_size(id, size); });
}

Result<void> close_window(const Window& window) {
    // Always queued, also from the main thread: the window closes after the current callback.
    const bool delivered = window.app().post([window] {
        if (window.alive()) window.app().backend().request_close(window.id());
    });
    if (!delivered) return fail(Error::Kind::FailedToReceiveMessage);
    return {};
}

Result<std::vector<DisplayInfo>> list_monitors(const Window& window) {
    // The window id is unused, but the window must still be alive, else the answer is
    // WindowNotFound.
    return query<std::vector<DisplayInfo>>(window, [](Backend& b, WindowId) { return b.monitors(); });
}

Result<std::optional<DisplayInfo>> current_display(const Window& window) {
    return query<std::optional<DisplayInfo>>(window, [](Backend& b, WindowId id) { return b.display_of(id); });
}

Result<PhysicalPosition> window_outer_position(const Window& window) {
    return query<PhysicalPosition>(window, [](Backend& b, WindowId id) { return b.outer_position(id); });
}

Result<Window> open_webview_window(const AppHandle& app, const WebviewWindowOptions& options) {
    WindowSpec spec;
    spec.label = options.label;
    // The address is marked External without being parsed, unlike the settings reader, which sorts
    // text into App or External by parsing it.
    spec.url = {WindowUrl::Kind::External, options.url};
    spec.title = options.title;
    spec.maximized = options.maximized;
    spec.visible = options.visible;
    Result<Window> created = fail(Error::Kind::FailedToReceiveMessage);
    // create_window runs on the main thread while the caller waits, which is how the label is
    // registered before this returns.
    auto ran = app.run_on_main([&] { created = app.core_->create_window(spec, options.url); });
    if (!ran) return std::unexpected(ran.error());
    return created;
}

}  // namespace kavet::framework
