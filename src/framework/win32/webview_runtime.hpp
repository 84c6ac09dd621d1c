// The web-view runtime that the Windows program's windows need: whether it is installed, as its
// updater records it in the registry, and the error dialog shown when it is not.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavet::framework::win32 {

// The error that a window creation fails with when the runtime is missing.
inline constexpr std::string_view MISSING_RUNTIME_ERROR = "the WebView2 Runtime is not installed";

// The installed runtime's version ("pv" of its client key under SOFTWARE, looked up in the 32-bit view
// of HKEY_LOCAL_MACHINE, then its 64-bit view, then HKEY_CURRENT_USER), or nothing when none of them
// holds one; an empty value or "0.0.0.0" counts as none.
std::optional<std::string> installed_runtime_version();

// The modal task dialog that says the runtime is missing, with a link to its download page that opens
// in the system's browser. Returns when the user dismisses it (OK or the close box).
void show_missing_runtime_dialog();

}  // namespace kavet::framework::win32
