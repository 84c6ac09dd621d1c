/*
 * Turns the generated permission data into the framework's ManifestTable and PermissionGrants. The
 * manifests are built first and moved whole into the grants, which keep them.
 */
#include "context/permissions.hpp"

namespace kavet::context {

framework::ManifestTable build_permission_manifests() {
    framework::ManifestTable table;
    for (const ManifestSource& source : manifest_sources()) {
        framework::PermissionManifest manifest;
        // Every manifest gets a set named "default" holding the stored members, even when that
        // list is empty.
        manifest.default_set = framework::PermissionSet{"default", "", {}};
        for (std::string_view member : source.default_set) manifest.default_set->members.emplace_back(member);
        for (std::string_view command : source.commands) {
            const std::string stem = framework::permission_stem(command);
            framework::CommandPermission allow, deny;
            // Each command yields a pair; e.g. a stem of "x" gives "allow-x", allowing the
            // command, and "deny-x", denying it.
            allow.identifier = "allow-" + stem;
            allow.allowed_commands.emplace_back(command);
            deny.identifier = "deny-" + stem;
            deny.denied_commands.emplace_back(command);
            manifest.permissions.emplace(allow.identifier, std::move(allow));
            manifest.permissions.emplace(deny.identifier, std::move(deny));
        }
        table.emplace(source.key, std::move(manifest));
    }
    // Scoped permissions are added after the generated pairs, into the same table.
    add_scoped_permissions(table);
    return table;
}

std::expected<framework::PermissionGrants, framework::PatternError> build_permission_grants(
    framework::ManifestTable manifests) {
    framework::PermissionGrants grants;
    grants.manifests = std::move(manifests);
    for (std::string_view command : granted_commands()) {
        framework::CommandGrant grant;  // local pages only, no web-view pattern, no scope
        // Window patterns are compiled again for each command; the first failure returns its
        // error, and the grants built so far are dropped.
        for (std::string_view window : granted_windows()) {
            auto pattern = framework::WildcardPattern::compile(window);
            if (!pattern) return std::unexpected(pattern.error());
            grant.windows.push_back(std::move(*pattern));
        }
        grants.allowed[std::string(command)].push_back(std::move(grant));
    }
    grants.global_scopes = granted_global_scopes();
    grants.app_commands_gated = false;
    return grants;
}

}  // namespace kavet::context
