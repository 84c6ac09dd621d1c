/*
 * Weighs a page call against the resolved grant tables. A denied record for the caller's origin
 * refuses outright; otherwise the allowed records whose origin and label patterns match are
 * collected. weigh takes the authority's lock and then the window's lock around that lookup, and
 * reads the gating flag. An empty result is a refusal for facility commands or gated application
 * commands, and an empty match list for ungated application commands.
 */
#include "framework/permissions/authority.hpp"

#include <algorithm>

namespace kavet::framework {

namespace {

// A grant without remote_url admits only local pages, and one with it admits only remote pages
// whose address matches, so no single grant admits both kinds.
bool origin_matches(const CommandGrant& grant, const PageOrigin& origin) {
    if (!grant.remote_url) return origin.kind == PageOrigin::Kind::Local;
    return origin.kind == PageOrigin::Kind::Remote && grant.remote_url->matches(origin.url);
}

bool any_matches(const std::vector<WildcardPattern>& patterns, std::string_view label) {
    return std::ranges::any_of(patterns, [&](const WildcardPattern& p) { return p.matches(label); });
}

}  // namespace

// The mutex lives on the heap so the authority can be moved; a moved-from authority holds no
// mutex, so weigh may be called only on one that was not moved from.
PermissionAuthority::PermissionAuthority() : lock_(std::make_unique<std::mutex>()) {}
PermissionAuthority::PermissionAuthority(PermissionGrants grants)
    : grants_(std::move(grants)), lock_(std::make_unique<std::mutex>()) {}
PermissionAuthority::PermissionAuthority(PermissionAuthority&&) noexcept = default;
PermissionAuthority& PermissionAuthority::operator=(PermissionAuthority&&) noexcept = default;
PermissionAuthority::~PermissionAuthority() = default;

std::optional<GrantMatches> PermissionAuthority::match_grants(std::string_view full_name, std::string_view window_label,
                                                              std::string_view webview_label,
                                                              const PageOrigin& origin) const {
    if (auto denied = grants_.denied.find(full_name); denied != grants_.denied.end())
        for (const CommandGrant& grant : denied->second)
            if (origin_matches(grant, origin)) return std::nullopt;
    auto allowed = grants_.allowed.find(full_name);
    if (allowed == grants_.allowed.end()) return std::nullopt;
    GrantMatches matches;
    for (const CommandGrant& grant : allowed->second) {
        if (!origin_matches(grant, origin)) continue;
        // Either list matching is enough: a grant with webviews ["main"] and windows ["*"] admits
        // a call from any window, whatever its web-view label.
        if (any_matches(grant.webviews, webview_label) || any_matches(grant.windows, window_label))
            matches.push_back(&grant);
    }
    if (matches.empty()) return std::nullopt;
    return matches;
}

std::expected<GrantMatches, std::string> PermissionAuthority::weigh(std::string_view full_name,
                                                                    std::string_view window_label,
                                                                    std::string_view webview_label,
                                                                    const PageOrigin& origin,
                                                                    std::mutex& window_lock) const {
    std::optional<GrantMatches> matches;
    bool gated;
    {
        std::lock_guard authority(*lock_);
        {
            // The window's lock is always taken inside the authority's lock, so any code that
            // holds both must take them in the same order.
            std::lock_guard window(window_lock);
            matches = match_grants(full_name, window_label, webview_label, origin);
        }
        gated = grants_.app_commands_gated;
    }
    if (matches) return std::move(*matches);
    if (full_name.starts_with(FACILITY_PREFIX) || gated)
        return std::unexpected("Command " + std::string(full_name) + " not allowed by ACL");
    return GrantMatches{};
}

}  // namespace kavet::framework
