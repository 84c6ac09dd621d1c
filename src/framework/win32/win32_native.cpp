/*
 * Supplies the framework's native backend on Windows: a new Win32Backend, owned by the caller.
 */
#include "framework/native_backend.hpp"
#include "framework/win32/win32_backend.hpp"

namespace kavet::framework {

std::unique_ptr<Backend> make_native_backend() { return std::make_unique<win32::Win32Backend>(); }

}  // namespace kavet::framework
