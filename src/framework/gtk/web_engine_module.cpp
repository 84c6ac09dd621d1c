#include "framework/gtk/web_engine.hpp"

namespace kavet::framework::gtk {

// In a file of its own, so that a program that links its own definition first keeps it.
const char* const WEB_ENGINE_MODULE = "libkavet_webkit.so";

}  // namespace kavet::framework::gtk
