// Quoting of the program's arguments for the installers' command lines, and the UTF-8 checks the
// updater's texts rest on. Arguments come in as UTF-8; an invalid sequence stands for one invalid
// unit and becomes U+FFFD before quoting, as the Windows command line's UTF-16 would.
#pragma once

#include <string>
#include <string_view>

namespace kavet::plugins::updater {

// True when `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);
// `text` with every ill-formed sequence (each maximal invalid subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// One argument for the NSIS installer's command line: wrapped in double quotes when empty or holding a
// space, a tab or a "/"; backslashes before a double quote (and, when wrapped, at the end) doubled and
// the double quote escaped.
std::string quote_nsis_arg(std::string_view arg);
// One program argument inside the MSI package's LAUNCHAPPARGS property value.
std::string quote_msi_property(std::string_view arg);

}  // namespace kavet::plugins::updater
