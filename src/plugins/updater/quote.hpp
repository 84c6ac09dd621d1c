// The installers' command lines: each install mode's argument list for the NSIS installer and the MSI
// package, the quoting of the program's arguments in them, and the UTF-8 checks the updater's texts
// rest on. Arguments come in as UTF-8; an invalid sequence stands for one invalid
// unit and becomes U+FFFD before quoting, as the Windows command line's UTF-16 would.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/updater/settings.hpp"

namespace kavet::plugins::updater {

// One argument for the NSIS installer's command line: wrapped in double quotes when empty or holding a
// space, a tab or a "/"; backslashes before a double quote (and, when wrapped, at the end) doubled and
// the double quote escaped.
std::string quote_nsis_arg(std::string_view arg);
// One program argument inside the MSI package's LAUNCHAPPARGS property value.
std::string quote_msi_property(std::string_view arg);

// The NSIS installer's arguments: the mode's flags, "/UPDATE", "/ARGS", each program argument quoted
// by quote_nsis_arg (unchanged when `quote` is false: the words the installer reads back from its
// command line), then each installer argument unchanged.
std::vector<std::string> nsis_arguments(InstallMode mode, std::span<const std::string> program_args,
                                        std::span<const std::string> installer_args, bool quote = true);
// The MSI installer's arguments: "/i", the package path (in double quotes when it holds a space), the
// mode's flag, "/promptrestart", each installer argument, "AUTOLAUNCHAPP=True" and
// LAUNCHAPPARGS="..." with the program arguments quoted by quote_msi_property. With `quote` false:
// the words the installer reads back from that command line (the path bare, the property's value
// without its enclosing quotes and with each doubled quote single).
std::vector<std::string> msi_arguments(InstallMode mode, std::string_view package_path,
                                       std::span<const std::string> program_args,
                                       std::span<const std::string> installer_args, bool quote = true);
// The arguments joined by single spaces, nothing added around them.
std::string parameter_text(std::span<const std::string> args);

}  // namespace kavet::plugins::updater
