/* The bare engine that the start-up benchmark (startup_bench.sh) sets beside the program: one GTK window
 * with one WebKitGTK web view that loads the same start page from the same custom scheme, served from
 * the dist/ folder, with the platform's main-page address put into the page's fallback. It has no bridge,
 * so the start page takes its fallback straight to the platform's main page. The platform's server
 * certificate (SERVER_PEM) is accepted for its host up front, as a certificate from a system root would be.
 * Its window is maximised once shown, as the program's main window is, so that both draw the same area.
 * Given CUSTOMER_PAGE_URL, it also opens a second window with a second web view on that address, at
 * 800 x 600, and 120 ms later moves it to the second display, sizes it to that display and maximises it,
 * as the program does with its customer window.
 *
 * For the memory suspects of startup_bench.sh (--suspect), it can take on one of the program's traits at
 * a time: --user-script FILE (repeatable) injects FILE into every page's top frame at document start, as
 * the program does with its page scripts; --message-handler registers a script message handler with
 * reply, as the program's bridge does.
 *
 *   minimal_webview [--user-script FILE]... [--message-handler] DIST_DIR MAIN_PAGE_URL SERVER_PEM
 *                   [CUSTOMER_PAGE_URL]
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *dist_dir, *main_url;

static void on_request(WebKitURISchemeRequest *request, gpointer data) {
    (void)data;
    const char *path = webkit_uri_scheme_request_get_path(request);
    if (!path || !*path || strcmp(path, "/") == 0) path = "/index.html";
    gchar *file = g_build_filename(dist_dir, path, NULL), *text = NULL;
    gsize size = 0;
    if (strstr(path, "..") || !g_file_get_contents(file, &text, &size, NULL)) {
        GError *error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        g_free(file);
        return;
    }
    gchar **parts = g_strsplit(text, "__KAVET_PLATFORM_MAIN_URL__", -1);
    gchar *body = g_strjoinv(main_url, parts);
    gsize length = strlen(body);
    GInputStream *stream = g_memory_input_stream_new_from_data(body, (gssize)length, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)length,
                                     g_str_has_suffix(path, ".js") ? "text/javascript" : "text/html");
    g_object_unref(stream);
    g_strfreev(parts);
    g_free(text);
    g_free(file);
}

/* Moves the second window to the second display (the first when there is one only) and maximises it. */
static gboolean place_on_second_display(gpointer data) {
    GtkWindow *window = GTK_WINDOW(data);
    GdkDisplay *display = gtk_widget_get_display(GTK_WIDGET(window));
    int count = gdk_display_get_n_monitors(display);
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, count > 1 ? 1 : 0), &area);
    gtk_window_move(window, area.x, area.y);
    gtk_window_resize(window, area.width, area.height);
    gtk_window_maximize(window);
    return G_SOURCE_REMOVE;
}

/* Takes the leading options off argv; FALSE on a bad one. */
static gboolean take_options(int *argc, char ***argv, WebKitUserContentManager *manager) {
    while (*argc > 1 && g_str_has_prefix((*argv)[1], "--")) {
        if (strcmp((*argv)[1], "--message-handler") == 0) {
            webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare", NULL);
            *argc -= 1, *argv += 1;
            continue;
        }
        gchar *source = NULL;
        if (*argc < 3 || strcmp((*argv)[1], "--user-script") != 0 || !g_file_get_contents((*argv)[2], &source, NULL, NULL))
            return FALSE;
        WebKitUserScript *script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
        g_free(source);
        *argc -= 2, *argv += 2;
    }
    return TRUE;
}

int main(int argc, char **argv) {
    char *program = argv[0];
    WebKitUserContentManager *manager = webkit_user_content_manager_new();
    int ok_args = take_options(&argc, &argv, manager) && (argc == 4 || argc == 5);
    GTlsCertificate *certificate = ok_args ? g_tls_certificate_new_from_file(argv[3], NULL) : NULL;
    GUri *url = ok_args ? g_uri_parse(argv[2], G_URI_FLAGS_NONE, NULL) : NULL;
    if (!certificate || !url || !g_uri_get_host(url)) {
        fprintf(stderr, "usage: %s [--user-script FILE]... [--message-handler] DIST_DIR MAIN_PAGE_URL SERVER_PEM"
                        " [CUSTOMER_PAGE_URL]\n", program);
        return 2;
    }
    dist_dir = argv[1];
    main_url = argv[2];
    gtk_init(&argc, &argv);
    WebKitWebContext *context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "kavet", on_request, NULL, NULL);
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "kavet");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kavet");
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, g_uri_get_host(url));
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GtkWidget *view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, NULL));
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "kavet://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_window_maximize(GTK_WINDOW(window));
    if (argc == 5) {
        GtkWidget *second = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(second), 800, 600);
        GtkWidget *second_view = GTK_WIDGET(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, NULL));
        gtk_container_add(GTK_CONTAINER(second), second_view);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(second_view), argv[4]);
        gtk_widget_show_all(second);
        g_timeout_add(120, place_on_second_display, second);
    }
    gtk_main();
    return 0;
}
