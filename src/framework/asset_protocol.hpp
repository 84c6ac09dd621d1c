// The embedded-asset protocol: how a request of the local asset scheme is answered from the asset source.
#pragma once

#include <string>
#include <string_view>

#include "framework/assets.hpp"
#include "framework/backend.hpp"

namespace kavet::framework {

// The address of an embedded page ("index.html" -> "kavet://localhost/index.html").
std::string app_page_url(std::string_view path);

// Answers one request, given its address ("kavet://localhost/assets/app.js?v=1") or its path. The path,
// without query and fragment and one trailing "/", is percent-decoded (invalid UTF-8 becoming U+FFFD);
// then the keys of the path, of the path with ".html", of the path with "/index.html" and "/index.html"
// are tried in this order. HTML is answered as valid UTF-8. The content type comes from the content
// where it shows one, otherwise from the requested path's extension. An empty body when nothing is found.
AssetResponse serve_asset(const AssetSource& source, std::string_view uri);

}  // namespace kavet::framework
