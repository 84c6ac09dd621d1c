// The compiled-in permission data (generated from config/permissions.json): the manifest table, and the
// grants resolved from it, stored as finished data. The builders turn them into the framework's
// PermissionGrants; compiling the grants' window-label patterns is the step that can fail.
#pragma once

#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "framework/permissions/grants.hpp"

namespace kavet::context {

// One manifest as stored: its commands in name order and its default set's members in stored order.
struct ManifestSource {
    std::string_view key;
    std::span<const std::string_view> commands;
    std::span<const std::string_view> default_set;
};

// Generated.
std::span<const ManifestSource> manifest_sources();
// The permissions outside the one-pair-per-command rule, with their scopes.
void add_scoped_permissions(framework::ManifestTable& table);
// Every granted full command name, in key order; each is granted to local pages in these windows.
std::span<const std::string_view> granted_commands();
std::span<const std::string_view> granted_windows();
std::map<std::string, framework::GrantScope, std::less<>> granted_global_scopes();

// The manifest table: for every command its "allow-" and "deny-" permission, the scoped permissions,
// each manifest's default set.
framework::ManifestTable build_permission_manifests();
// The grants over `manifests`; fails at the first window-label pattern that does not compile.
std::expected<framework::PermissionGrants, framework::PatternError> build_permission_grants(
    framework::ManifestTable manifests);

}  // namespace kavet::context
