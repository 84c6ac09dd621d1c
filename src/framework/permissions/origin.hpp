// Which pages count as local: those the embedded-asset scheme serves itself ("kavet://localhost/..."),
// and those of the http/https form of the local asset host exactly ("<scheme>.localhost", any port).
// Every other page, whatever its host begins with, is remote.
#pragma once

#include <string>
#include <string_view>

namespace kavet::framework {

struct PageOrigin {
    enum class Kind { Local, Remote } kind = Kind::Remote;
    std::string url;  // the page's address, kept for remote pages
    friend bool operator==(const PageOrigin&, const PageOrigin&) = default;
};

// The class of the page at `page_url` (the calling web view's current address). An address that does
// not parse is remote.
PageOrigin classify_origin(std::string_view page_url);

}  // namespace kavet::framework
