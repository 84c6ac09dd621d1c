// The GTK backend's web engine: the WebKit module is loaded when the first window needs a web view, and
// stays loaded for the rest of the process (WebKit cannot be unloaded); scripts run in a window's page.
#include <dlfcn.h>

#include "framework/gtk/gtk_impl.hpp"
#include "support/build_config.hpp"

namespace kavet::framework::gtk {

namespace {

class BackendHost final : public EngineHost {
public:
    explicit BackendHost(GtkBackend::Impl& impl) : impl_(impl) {}

    BackendListener* listener() override { return impl_.listener; }
    bool on_main_thread() const override { return impl_.on_main_thread(); }
    bool post(std::function<void()> task) override { return impl_.post(std::move(task)); }
    bool settling() const override { return impl_.settling; }
    GtkWidget* view_of(WindowId window) override {
        NativeWindow* native = impl_.find(window);
        return native ? native->view : nullptr;
    }
    std::string_view extra_ca_file() const override { return build_config::EXTRA_CA_FILE; }
    [[noreturn]] void panic(const std::string& message) override { framework::panic(message); }

private:
    GtkBackend::Impl& impl_;
};

}  // namespace

Result<WebEngine*> GtkBackend::Impl::web_engine() {
    if (engine) return engine.get();
    // Found through the program's run path (the build folder, or beside an installed program).
    void* module = dlopen(WEB_ENGINE_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!module) return fail(Error::Kind::CreateWindow, std::string("cannot load the web engine: ") + dlerror());
    auto* open = reinterpret_cast<OpenWebEngine*>(dlsym(module, WEB_ENGINE_ENTRY));
    if (!open)
        return fail(Error::Kind::CreateWindow, std::string("the web engine module ") + WEB_ENGINE_MODULE +
                                                   " has no entry " + WEB_ENGINE_ENTRY);
    engine_host = std::make_unique<BackendHost>(*this);
    engine.reset(open(*engine_host));
    return engine.get();
}

Result<void> GtkBackend::eval_script(WindowId id, const std::string& script) {
    auto w = impl_->find_or_fail(id);
    if (!w) return std::unexpected(w.error());
    auto engine = impl_->web_engine();
    if (!engine) return std::unexpected(engine.error());
    (*engine)->eval((*w)->view, script);
    return {};
}

}  // namespace kavet::framework::gtk
