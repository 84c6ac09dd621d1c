#include "framework/permissions/origin.hpp"

#include "framework/backend.hpp"
#include "support/url.hpp"

namespace kavet::framework {

namespace {

// "kavet.localhost": the host under which the http and https forms of the asset scheme are served.
// The URL parser has already lower-cased it for these special schemes.
bool is_local_asset_host(std::string_view host) {
    constexpr std::string_view suffix = ".localhost";
    return host.size() == LOCAL_ASSET_SCHEME.size() + suffix.size() && host.starts_with(LOCAL_ASSET_SCHEME) &&
           host.ends_with(suffix);
}

// True when no parse of `page_url` can yield a local host: every local origin has "localhost" in its host,
// and the parser forms the host of a plain ASCII address from its own letters (lower-cased) once tabs and
// line breaks are dropped, unless percent-escapes or non-ASCII letters (mapped by IDNA) spell it. So a
// platform page's call is refused without a parse of its address.
bool cannot_be_local(std::string_view page_url) {
    constexpr std::string_view word = "localhost";
    for (unsigned char c : page_url)
        if (c >= 0x80 || c == '%' || c == '\t' || c == '\n' || c == '\r') return false;
    for (size_t i = 0; i + word.size() <= page_url.size(); ++i) {
        size_t k = 0;
        while (k < word.size() && (page_url[i + k] | 0x20) == word[k]) ++k;
        if (k == word.size()) return false;
    }
    return true;
}

}  // namespace

PageOrigin classify_origin(std::string_view page_url, LocalAssetForm assets) {
    // The start page's own addresses, as the web view reports them, need no full parse: whatever follows
    // "kavet://localhost/" is path, query or fragment.
    if (assets == LocalAssetForm::Scheme && page_url.starts_with(LOCAL_ASSET_ORIGIN) &&
        page_url.substr(LOCAL_ASSET_ORIGIN.size()).starts_with('/'))
        return {PageOrigin::Kind::Local, {}};
    if (cannot_be_local(page_url)) return {PageOrigin::Kind::Remote, std::string(page_url)};
    auto url = support::Url::parse(page_url);
    if (url) {
        const std::string_view scheme = url->scheme();
        // The asset scheme's own origin: the scheme with the host "localhost" and no port.
        if (assets == LocalAssetForm::Scheme && scheme == LOCAL_ASSET_SCHEME && url->host() == "localhost" &&
            !url->port())
            return {PageOrigin::Kind::Local, {}};
        if (assets == LocalAssetForm::HttpHost && (scheme == "http" || scheme == "https") &&
            is_local_asset_host(url->host()))
            return {PageOrigin::Kind::Local, {}};
    }
    return {PageOrigin::Kind::Remote, std::string(page_url)};
}

}  // namespace kavet::framework
