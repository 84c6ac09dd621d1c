/*
 * Builds a default test context and runs an App on its own thread. The constructor hands the App's
 * handle back through a promise and blocks until the build is known and the loop has started. The
 * destructor asks the loop to exit and joins the thread.
 */
#include "framework/fake/fake_app.hpp"

#include <future>

namespace kavet::framework::fake {

AppContext test_context() {
    AppContext context;
    context.settings.product_name = "Kavet";
    context.settings.version = "1.0.7";
    context.settings.identifier = "com.kavet";
    WindowSpec main;
    main.title = "Kavet";
    main.width = 1024;
    main.height = 768;
    main.min_width = 800;
    main.min_height = 600;
    main.devtools = false;
    context.settings.app.windows.push_back(main);
    context.package.name = "Kavet";
    context.package.version = *support::Version::parse("1.0.7");
    return context;
}

FakeApp::FakeApp(AppContext context, Builder builder) {
    auto backend = std::make_unique<FakeBackend>();
    backend_ = backend.get();
    std::promise<std::optional<AppHandle>> ready;
    auto ready_future = ready.get_future();
    // The thread owns the backend and the context; `ready` is captured by reference, which holds
    // because the constructor waits on its future.
    thread_ = std::thread([&, context = std::move(context), builder = std::move(builder),
                           backend = std::move(backend)]() mutable {
        auto app = App::build(std::move(builder), std::move(context), std::move(backend));
        if (!app) {
            built_ = std::unexpected(app.error());
            ready.set_value(std::nullopt);
            return;
        }
        ready.set_value(app->handle());
        status_ = app->run();
    });
    handle_ = ready_future.get();
    if (!handle_) {
        thread_.join();
        return;
    }
    // A no-op round trip through the main thread returns only once the loop is taking tasks.
    on_main([] {});  // the loop has handled its ready event once this returns
}

FakeApp::~FakeApp() {
    // After a failed build the thread is already joined and there is no handle, so nothing remains
    // to stop.
    if (!thread_.joinable()) return;
    handle_->exit(0);
    thread_.join();
}

void FakeApp::on_main(std::function<void()> task) const { (void)handle_->run_on_main(std::move(task)); }

int FakeApp::wait_for_exit() {
    if (thread_.joinable()) thread_.join();
    return status_;
}

}  // namespace kavet::framework::fake
