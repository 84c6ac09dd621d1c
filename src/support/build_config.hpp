// The settings a program is built with: the platform host, the update endpoint's host and key, an extra
// trusted CA for test and demo builds, and the web-view runtime's download page. They are constants of
// the program, not of the libraries: each program links one definition of them, generated when the build
// is configured (cmake/KavetBuildConfig.cmake), so every program of a build shares the same libraries.
// The product's come from the CMake cache variables.
#pragma once

#include <string_view>

namespace kavet::build_config {

// The platform host, optionally with a port: "app.kavet.example" or "127.0.0.1:8443".
extern const std::string_view PLATFORM_HOST;
// The host of the update endpoint.
extern const std::string_view UPDATE_HOST;
// Base64 of the minisign public-key text update packages must verify with.
extern const std::string_view UPDATE_PUBKEY;
// A PEM file of one extra trusted CA (test and demo builds); empty in production.
extern const std::string_view EXTRA_CA_FILE;
// Windows: the web-view runtime's download page, linked from the dialog shown when it is missing.
extern const std::string_view WEBVIEW_RUNTIME_DOWNLOAD_URL;

}  // namespace kavet::build_config
