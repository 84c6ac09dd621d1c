/*
 * Starts from the generated settings and adds only the parsed development-server address; a parse
 * failure returns the URL error and drops the settings.
 */
#include "context/settings.hpp"

namespace kavet::context {

std::expected<framework::AppSettings, support::UrlError> build_app_settings(std::string_view dev_url) {
    framework::AppSettings settings = detail::configured_settings();
    auto url = support::Url::parse(dev_url);
    if (!url) return std::unexpected(url.error());
    settings.build.dev_url = std::move(*url);
    return settings;
}

}  // namespace kavet::context
