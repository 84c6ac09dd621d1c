/*
 * Hands the framework its native backend, a new GTK backend on each call.
 */
#include "framework/gtk/gtk_backend.hpp"
#include "framework/native_backend.hpp"

namespace kavet::framework {

std::unique_ptr<Backend> make_native_backend() { return std::make_unique<gtk::GtkBackend>(); }

}  // namespace kavet::framework
