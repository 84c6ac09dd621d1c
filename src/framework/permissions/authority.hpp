// The permission authority: the grants behind a lock, and the weighing of one page call against them
// (lookup, then gate). A call is refused with "Command <full name> not allowed by ACL" when it is a
// facility command, or an application command while those are gated, and no grant matches it.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/permissions/grants.hpp"
#include "framework/permissions/origin.hpp"

namespace kavet::framework {

inline constexpr std::string_view FACILITY_PREFIX = "plugin:";

// The grant records that allow one call, in table order; never empty.
using GrantMatches = std::vector<const CommandGrant*>;

class PermissionAuthority {
public:
    PermissionAuthority();  // no grants at all
    explicit PermissionAuthority(PermissionGrants grants);
    PermissionAuthority(PermissionAuthority&&) noexcept;
    PermissionAuthority& operator=(PermissionAuthority&&) noexcept;
    ~PermissionAuthority();

    const PermissionGrants& grants() const { return grants_; }

    // The records of `full_name` that allow the call, or none: a denied record for the origin wins;
    // otherwise records whose origin matches and whose web-view label pattern, or failing that window
    // label pattern, matches. Takes no lock.
    std::optional<GrantMatches> match_grants(std::string_view full_name, std::string_view window_label,
                                             std::string_view webview_label, const PageOrigin& origin) const;

    // Lookup and gate under the authority's lock, then the calling window's lock. The records that
    // allow the call (empty for an ungated application command), or the refusal's text.
    std::expected<GrantMatches, std::string> weigh(std::string_view full_name, std::string_view window_label,
                                                   std::string_view webview_label, const PageOrigin& origin,
                                                   std::mutex& window_lock) const;

private:
    PermissionGrants grants_;
    std::unique_ptr<std::mutex> lock_;
};

}  // namespace kavet::framework
