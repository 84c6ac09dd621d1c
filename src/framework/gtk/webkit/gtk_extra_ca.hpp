// Inside the GTK backend: the one extra trusted CA of test and demo builds (the program's build setting,
// EngineHost::extra_ca_file) for the pages that web views load. Production builds have none and this does
// nothing.
#pragma once

#include <webkit2/webkit2.h>

#include "framework/gtk/web_engine.hpp"

namespace kavet::framework::gtk {

// Makes `view` accept servers whose certificate chains to the extra CA, beside the system's roots that
// WebKit trusts itself. No TLS error is ignored: only a server certificate that verifies against the
// extra CA, host name included, is accepted, and only for that host.
void trust_extra_ca(EngineHost& host, WebKitWebView* view);

}  // namespace kavet::framework::gtk
