// The compiled-in application settings. config/app.json is turned into C++ when the program is built
// (tools/gen_settings.cpp); the window list goes through the framework's window-settings reader then,
// so a bad window entry fails the build. The update endpoint's host and the public key come from the
// build settings (support/build_config.hpp). At run time only the development-server address is parsed:
//
//     auto settings = context::build_app_settings(context::dev_url_text());
//     if (!settings) ...;  // settings.error(): the URL parser's error kind (support::url_error_diag)
#pragma once

#include <expected>
#include <string_view>

#include "framework/context.hpp"
#include "support/url.hpp"

namespace kavet::context {

// The development-server address as configured ("http://localhost:1420/"), still as text.
std::string_view dev_url_text();

// The compiled-in settings with `dev_url` parsed as an absolute URL and stored in build.dev_url.
// Fails with the parser's error kind when `dev_url` is not an absolute URL; nothing else can fail.
std::expected<framework::AppSettings, support::UrlError> build_app_settings(std::string_view dev_url);

namespace detail {
// Generated: every configured value except the development-server address, which stays unset.
framework::AppSettings configured_settings();
}  // namespace detail

}  // namespace kavet::context
