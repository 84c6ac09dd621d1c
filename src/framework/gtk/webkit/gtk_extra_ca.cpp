// The extra trusted CA of test and demo builds. WebKitGTK offers no way to add a root to the TLS database
// of its network process, so the backend checks servers itself: before a main-frame navigation to an
// https host and port that it has not checked yet, the navigation waits while the backend makes a TLS
// handshake of its own with that server, verified against the extra CA alone (chain and host name). When
// it verifies, WebKit is told to accept exactly that server certificate for that host; then the
// navigation goes on as it was asked for (a replacement stays a replacement). A server that does not
// verify is left to WebKit's own check against the system's roots, which fails the load as usual.
#include "framework/gtk/webkit/gtk_extra_ca.hpp"

#include <cstdio>
#include <set>
#include <string>

namespace kavet::framework::gtk {

namespace {

constexpr const char* STATE_KEY = "kavet-extra-ca";
constexpr guint CHECK_TIMEOUT_SECONDS = 10;

// Per web context: the extra CA as a TLS database, and the servers ("host:port") already checked.
struct ExtraCa {
    GTlsDatabase* database = nullptr;
    std::set<std::string> checked;

    ~ExtraCa() {
        if (database) g_object_unref(database);
    }
};

ExtraCa* state_of(const EngineHost& host, WebKitWebContext* context) {
    if (auto* state = static_cast<ExtraCa*>(g_object_get_data(G_OBJECT(context), STATE_KEY))) return state;
    auto* state = new ExtraCa;
    const std::string file(host.extra_ca_file());
    GError* error = nullptr;
    state->database = g_tls_file_database_new(file.c_str(), &error);
    if (!state->database) {
        std::fprintf(stderr, "could not load the extra trusted CA %s: %s\n", file.c_str(), error->message);
        g_error_free(error);
    }
    g_object_set_data_full(G_OBJECT(context), STATE_KEY, state, [](gpointer p) { delete static_cast<ExtraCa*>(p); });
    return state;
}

// One server check, holding the navigation's decision until it is done.
struct Check {
    EngineHost* engine_host;
    WebKitPolicyDecision* decision;
    WebKitWebContext* context;
    std::string host;
    std::string server;  // "host:port"

    ~Check() {
        g_object_unref(decision);
        g_object_unref(context);
    }
};

// The handshake verifies against the extra CA only.
void on_client_event(GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* connection,
                     gpointer database) {
    if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING)
        g_tls_connection_set_database(G_TLS_CONNECTION(connection), G_TLS_DATABASE(database));
}

void on_checked(GObject* client, GAsyncResult* result, gpointer data) {
    auto* check = static_cast<Check*>(data);
    guard(*check->engine_host, [&] {
        ExtraCa* state = state_of(*check->engine_host, check->context);
        GError* error = nullptr;
        GSocketConnection* connection = g_socket_client_connect_finish(G_SOCKET_CLIENT(client), result, &error);
        if (connection) {
            GIOStream* tls = G_IS_TCP_WRAPPER_CONNECTION(connection)
                                 ? g_tcp_wrapper_connection_get_base_io_stream(G_TCP_WRAPPER_CONNECTION(connection))
                                 : nullptr;
            GTlsCertificate* certificate =
                tls && G_IS_TLS_CONNECTION(tls) ? g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(tls)) : nullptr;
            if (certificate)
                webkit_web_context_allow_tls_certificate_for_host(check->context, certificate, check->host.c_str());
            state->checked.insert(check->server);
            g_object_unref(connection);
        } else {
            // A server that answered with a certificate the extra CA does not vouch for is WebKit's to judge;
            // one that could not be reached is checked again at the next navigation.
            if (error->domain == G_TLS_ERROR) state->checked.insert(check->server);
            g_error_free(error);
        }
        webkit_policy_decision_use(check->decision);
    });
    delete check;
}

// Starts a check when the navigation goes to an https server not checked yet; true when it did.
bool hold_for_check(EngineHost* engine_host, WebKitWebView* view, WebKitPolicyDecision* decision) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
    if (!parsed) return false;
    const bool https = g_ascii_strcasecmp(g_uri_get_scheme(parsed), "https") == 0 && g_uri_get_host(parsed);
    const std::string host = https ? g_uri_get_host(parsed) : "";
    const guint16 port = g_uri_get_port(parsed) > 0 ? static_cast<guint16>(g_uri_get_port(parsed)) : 443;
    g_uri_unref(parsed);
    if (!https) return false;

    WebKitWebContext* context = webkit_web_view_get_context(view);
    ExtraCa* state = state_of(*engine_host, context);
    const std::string server = host + ":" + std::to_string(port);
    if (!state->database || state->checked.contains(server)) return false;

    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_tls(client, TRUE);
    g_socket_client_set_timeout(client, CHECK_TIMEOUT_SECONDS);
    g_signal_connect_data(client, "event", G_CALLBACK(on_client_event), g_object_ref(state->database),
                          [](gpointer database, GClosure*) { g_object_unref(database); }, GConnectFlags{});
    GSocketConnectable* address = g_network_address_new(host.c_str(), port);
    auto* check = new Check{engine_host, WEBKIT_POLICY_DECISION(g_object_ref(decision)), WEBKIT_WEB_CONTEXT(g_object_ref(context)),
                            host, server};
    g_socket_client_connect_async(client, address, nullptr, on_checked, check);
    g_object_unref(address);
    g_object_unref(client);
    return true;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* host = static_cast<EngineHost*>(data);
    bool held = false;
    guard(*host, [&] { held = hold_for_check(host, view, decision); });
    return held;
}

}  // namespace

void trust_extra_ca(EngineHost& host, WebKitWebView* view) {
    if (host.extra_ca_file().empty()) return;
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &host);
}

}  // namespace kavet::framework::gtk
