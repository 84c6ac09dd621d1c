// The framework's own page facilities built here: "window" (queries about a window, close, maximise),
// "webview" (the web views and their place), "app" (name, version, identifier, installer kind) and
// "path" (path arithmetic and the usual base folders of this platform). Their commands run on the main
// thread, where the bridge hands them the calls that passed the permission gate.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/plugin.hpp"

namespace kavet::framework {

std::unique_ptr<Plugin> make_window_facility();
std::unique_ptr<Plugin> make_webview_facility();
std::unique_ptr<Plugin> make_app_facility();
std::unique_ptr<Plugin> make_path_facility();

// The framework's own version, as the app facility reports it.
inline constexpr std::string_view FRAMEWORK_VERSION = "1.0.0";

// The installer kind written into the program file after the build ("NSS", "MSI", "DEB", "RPM", "APP"),
// as a page reads it: "nsis", "msi", "deb", "rpm", "app"; none when no installer build has filled it.
std::optional<std::string> bundle_type();
// The same for the three bytes given, for tests of the mapping.
std::optional<std::string> bundle_type_of(std::string_view code);

}  // namespace kavet::framework
