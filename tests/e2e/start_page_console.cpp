// Linked into the test build's variant web engine module only (with --wrap=webkit_settings_new): every web
// view's settings write the page's console messages to standard output, where the tests read them.
#include <webkit2/webkit2.h>

extern "C" WebKitSettings* __real_webkit_settings_new();

extern "C" WebKitSettings* __wrap_webkit_settings_new() {
    WebKitSettings* settings = __real_webkit_settings_new();
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    return settings;
}
