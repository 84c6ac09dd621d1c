// The Win32 backend's page-side operations while its windows have no web view.
#include "framework/win32/win32_backend.hpp"

namespace kavet::framework::win32 {

Result<void> Win32Backend::eval_script(WindowId, const std::string&) { return {}; }

Result<void> Win32Backend::set_menu(WindowId, const std::optional<MenuEntry>&, MenuClick) {
    return fail(Error::Kind::Runtime, "this window backend shows no menus");
}

Result<void> Win32Backend::popup_menu(WindowId, const MenuEntry&, std::optional<PhysicalPosition>, MenuClick) {
    return fail(Error::Kind::Runtime, "this window backend shows no menus");
}

}  // namespace kavet::framework::win32
