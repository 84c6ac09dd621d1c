// Conversions between UTF-8 and the UTF-16 of the Windows API.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavet::platform::win32 {

// UTF-8 to UTF-16; invalid input becomes U+FFFD.
std::wstring to_wide(std::string_view utf8);
// UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string to_utf8_lossy(std::wstring_view wide);
// UTF-16 to UTF-8, or nothing when the text holds an unpaired surrogate.
std::optional<std::string> to_utf8(std::wstring_view wide);

}  // namespace kavet::platform::win32
