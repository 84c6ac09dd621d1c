// The window backend of the system the program is built for: GTK + WebKitGTK on Linux, Win32 on
// Windows. Each backend's library defines it.
#pragma once

#include <memory>

#include "framework/backend.hpp"

namespace kavet::framework {

std::unique_ptr<Backend> make_native_backend();

}  // namespace kavet::framework
