// Linked into the test build's variant program ahead of the GTK backend: its web engine is the variant
// module whose web views write the page's console to standard output (start_page_console.cpp).
#include "framework/gtk/web_engine.hpp"

namespace kavet::framework::gtk {

const char* const WEB_ENGINE_MODULE = "libkavet_webkit_console.so";

}  // namespace kavet::framework::gtk
