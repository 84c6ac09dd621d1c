// The web engine module: WebKit's web views with their settings, start-up scripts, the page-to-shell
// bridge (a script message handler with reply) and the embedded-asset scheme on the backend's own web
// context. The GTK backend loads this module when it creates its first window (web_engine.hpp).
#include <webkit2/webkit2.h>

#include <memory>

#include "framework/gtk/web_engine.hpp"
#include "framework/gtk/webkit/gtk_extra_ca.hpp"
#include "platform/leak_check.hpp"

namespace kavet::framework::gtk {

namespace {

constexpr const char* BRIDGE_HANDLER = "kavetIpc";

// One page call's pending answer. The reply and its script context are GObjects of the main thread:
// answers given on another thread travel there as tasks, and so does the release.
class PendingReply {
public:
    PendingReply(EngineHost* host, WebKitScriptMessageReply* reply, JSCContext* context)
        : host_(host), reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    ~PendingReply() {
        auto release = [reply = reply_, context = context_] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        // Once the loop has ended the two objects are left to the process's end.
        if (host_->on_main_thread()) release();
        else host_->post(release);
    }

    static void send(const std::shared_ptr<PendingReply>& self, bool ok, std::string json) {
        if (!self->host_->on_main_thread()) {
            self->host_->post([self, ok, json = std::move(json)]() mutable { send(self, ok, std::move(json)); });
            return;
        }
        if (self->answered_) return;
        self->answered_ = true;
        if (ok) {
            JSCValue* value = jsc_value_new_string(self->context_, json.c_str());
            webkit_script_message_reply_return_value(self->reply_, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(self->reply_, json.c_str());
        }
    }

private:
    EngineHost* host_;
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    bool answered_ = false;
};

struct ViewRef {
    EngineHost* host;
    WindowId id;
};

void free_view_ref(gpointer data, GClosure*) { delete static_cast<ViewRef*>(data); }

// The page script posts its calls as JSON texts. Anything else did not come from it and is not turned
// into text here (that would cost the main thread what the page chose): it arrives empty and is dropped.
std::string message_text(JSCValue* value) {
    if (!jsc_value_is_string(value)) return {};
    char* text = jsc_value_to_string(value);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

void deliver(EngineHost* host, WindowId id, const std::string& message, std::shared_ptr<PendingReply> pending) {
    GtkWidget* view = host->view_of(id);
    BackendListener* listener = host->listener();
    if (!view || !listener) return;
    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view));
    // A call the framework drops is never answered (see the page script).
    listener->on_invoke(id, uri ? uri : "", message, [pending](bool ok, std::string json) {
        PendingReply::send(pending, ok, std::move(json));
    });
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* ref = static_cast<ViewRef*>(data);
    guard(*ref->host, [&] {
        auto pending = std::make_shared<PendingReply>(ref->host, reply, jsc_value_get_context(value));
        if (!ref->host->settling()) return deliver(ref->host, ref->id, message_text(value), std::move(pending));
        // Not inside a query that waits for the window manager: after it, in turn with the posted tasks.
        ref->host->post([host = ref->host, id = ref->id, message = message_text(value), pending] {
            deliver(host, id, message, pending);
        });
    });
    return TRUE;
}

void finish_not_found(WebKitURISchemeRequest* request) {
    GInputStream* empty = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(empty);
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* host = static_cast<EngineHost*>(data);
    guard(*host, [&] {
        BackendListener* listener = host->listener();
        if (!listener) return finish_not_found(request);
        AssetResponse answer = listener->on_asset_request(webkit_uri_scheme_request_get_uri(request));
        if (answer.mime_type.empty()) return finish_not_found(request);
        auto* body = new std::vector<uint8_t>(std::move(answer.body));
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                   [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        webkit_uri_scheme_response_set_content_type(response, answer.mime_type.c_str());
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    });
}

WebKitUserContentManager* content_manager(EngineHost* host, WindowId id, const WindowCreateParams& params) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    for (const std::string& source : params.init_scripts) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    }
    // Connected before the handler is registered, so that no message can arrive unheard.
    g_signal_connect_data(manager, (std::string("script-message-with-reply-received::") + BRIDGE_HANDLER).c_str(),
                          G_CALLBACK(on_bridge_message), new ViewRef{host, id}, free_view_ref, GConnectFlags{});
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, BRIDGE_HANDLER, nullptr);
    return manager;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* ref = static_cast<ViewRef*>(data);
    guard(*ref->host, [&] {
        if (event != WEBKIT_LOAD_COMMITTED || !ref->host->view_of(ref->id)) return;
        if (BackendListener* listener = ref->host->listener()) listener->on_page_load(ref->id);
    });
}

const char* editing_command(EditCommand command) {
    switch (command) {
        case EditCommand::Copy: return WEBKIT_EDITING_COMMAND_COPY;
        case EditCommand::Cut: return WEBKIT_EDITING_COMMAND_CUT;
        case EditCommand::Paste: return WEBKIT_EDITING_COMMAND_PASTE;
        case EditCommand::SelectAll: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
        case EditCommand::Undo: return WEBKIT_EDITING_COMMAND_UNDO;
        case EditCommand::Redo: return WEBKIT_EDITING_COMMAND_REDO;
    }
    return WEBKIT_EDITING_COMMAND_COPY;
}

class WebKitEngine final : public WebEngine {
public:
    explicit WebKitEngine(EngineHost& host) : host_(host), context_(webkit_web_context_new()) {
        // A context of the backend's own, so that the scheme's handler is this backend's.
        const std::string scheme(LOCAL_ASSET_SCHEME);
        webkit_web_context_register_uri_scheme(context_, scheme.c_str(), on_asset_request, &host_, nullptr);
        // Secure, and open to CORS requests, so that module scripts with crossorigin load from it.
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
    ~WebKitEngine() override { g_object_unref(context_); }
    WebKitEngine(const WebKitEngine&) = delete;
    WebKitEngine& operator=(const WebKitEngine&) = delete;

    GtkWidget* create_view(WindowId id, const WindowCreateParams& params) override {
        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(settings, params.spec.devtools.value_or(false));
        WebKitUserContentManager* manager = content_manager(&host_, id, params);
        WebKitWebView* view = nullptr;
        {
            // The engine keeps a few small objects of each view it makes in a reference cycle of its own
            // that outlives the view; the leak check would report them at the exit after any window closed.
            const platform::LeakCheckExempt engine_objects;
            view = static_cast<WebKitWebView*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                            "user-content-manager", manager, "settings", settings,
                                                            nullptr));
        }
        g_object_unref(manager);
        g_object_unref(settings);
        g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), new ViewRef{&host_, id},
                              free_view_ref, GConnectFlags{});
        trust_extra_ca(host_, view);
        return GTK_WIDGET(view);
    }

    void load(GtkWidget* view, const std::string& url) override {
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    }

    void toggle_devtools(GtkWidget* view) override {
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(WEBKIT_WEB_VIEW(view));
        if (webkit_web_inspector_get_web_view(inspector)) {
            webkit_web_inspector_close(inspector);
        } else {
            webkit_web_inspector_show(inspector);
        }
    }

    void eval(GtkWidget* view, const std::string& script) override {
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    void edit(GtkWidget* view, EditCommand command) override {
        webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), editing_command(command));
    }

private:
    EngineHost& host_;
    WebKitWebContext* context_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) WebEngine* kavet_open_web_engine(EngineHost& host) {
    return new WebKitEngine(host);
}

}  // namespace kavet::framework::gtk
