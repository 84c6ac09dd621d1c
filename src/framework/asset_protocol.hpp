// The embedded-asset protocol: how a request of the local asset scheme is answered from the asset source.
#pragma once

#include <string>
#include <string_view>

#include "framework/assets.hpp"
#include "framework/backend.hpp"

namespace kavet::framework {

// The address of an embedded page ("index.html" -> "kavet://localhost/index.html").
std::string app_page_url(std::string_view path);

// Answers one request: the path, then the path with ".html", with "/index.html", then "index.html".
AssetResponse serve_asset(const AssetSource& source, std::string_view uri);

}  // namespace kavet::framework
