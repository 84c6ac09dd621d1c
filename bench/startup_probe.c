/* The load probe that startup_bench.sh preloads (LD_PRELOAD) into the program and into the bare engine:
 * it writes "PROBE <CLOCK_MONOTONIC ns> <address>" on standard error when a web view has finished
 * loading a page. It links GObject only, which both programs load at their start anyway, and finds the
 * web view's type by name once a web view exists, so it maps nothing of the web engine into a program
 * that has not loaded it yet, and a program that loads it late keeps doing so. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <glib-object.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { LOAD_FINISHED = 3 }; /* WEBKIT_LOAD_FINISHED */

static gboolean on_load_changed(GSignalInvocationHint *hint, guint n, const GValue *values, gpointer data) {
    (void)hint, (void)data;
    if (n < 2 || g_value_get_enum(&values[1]) != LOAD_FINISHED) return TRUE;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    gchar *uri = NULL;
    g_object_get(g_value_get_object(&values[0]), "uri", &uri, NULL);
    fprintf(stderr, "PROBE %lld %s\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec, uri ? uri : "");
    g_free(uri);
    return TRUE;
}

static void hook_loads(GType view) {
    gpointer klass = g_type_class_ref(view);
    g_signal_add_emission_hook(g_signal_lookup("load-changed", view), 0, on_load_changed, NULL, NULL);
    g_type_class_unref(klass);
}

/* A widget got a parent: the first web view that does has its type ready, so the load hook goes on it
 * (a view's first load finishes only later, from the main loop). Stays until then. */
static gboolean on_parent_set(GSignalInvocationHint *hint, guint n, const GValue *values, gpointer data) {
    (void)hint, (void)data;
    GType view = g_type_from_name("WebKitWebView");
    if (n < 1 || !view || !g_type_is_a(G_OBJECT_TYPE(g_value_get_object(&values[0])), view)) return TRUE;
    hook_loads(view);
    return FALSE;
}

/* Runs first in the program's main loop; GTK is initialised by then. A program that made its web views
 * before its loop ran has the web view's type already; otherwise the first view to get a parent brings it. */
static gboolean install(gpointer data) {
    (void)data;
    GType view = g_type_from_name("WebKitWebView");
    if (view) {
        hook_loads(view);
        return G_SOURCE_REMOVE;
    }
    GType (*widget_type)(void) = (GType(*)(void))dlsym(RTLD_DEFAULT, "gtk_widget_get_type");
    if (!widget_type) {
        fprintf(stderr, "PROBE-ERROR the program has no GTK\n");
        return G_SOURCE_REMOVE;
    }
    gpointer klass = g_type_class_ref(widget_type());
    g_signal_add_emission_hook(g_signal_lookup("parent-set", widget_type()), 0, on_parent_set, NULL, NULL);
    g_type_class_unref(klass);
    return G_SOURCE_REMOVE;
}

__attribute__((constructor)) static void probe_init(void) {
    unsetenv("LD_PRELOAD"); /* the web engine's own processes go without it */
    g_idle_add_full(G_PRIORITY_HIGH - 100, install, NULL, NULL);
}
