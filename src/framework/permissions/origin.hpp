// Which pages count as local: only those at the origin where the running backend itself serves the
// embedded assets. A backend serves them either at the asset scheme's own origin ("kavet://localhost/...")
// or at the http/https form of the local asset host exactly ("<scheme>.localhost", any port). Every
// other page, whatever its host begins with, is remote.
#pragma once

#include <string>
#include <string_view>

namespace kavet::framework {

// Where the running backend serves the embedded assets (the backend says which).
enum class LocalAssetForm { Scheme, HttpHost };

struct PageOrigin {
    enum class Kind { Local, Remote } kind = Kind::Remote;
    std::string url;  // the page's address, kept for remote pages
    friend bool operator==(const PageOrigin&, const PageOrigin&) = default;
};

// The class of the page at `page_url` (the calling web view's current address) when the assets are
// served in the form `assets`. An address that does not parse is remote.
PageOrigin classify_origin(std::string_view page_url, LocalAssetForm assets);

}  // namespace kavet::framework
