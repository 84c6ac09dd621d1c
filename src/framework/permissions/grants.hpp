// The resolved grants: which full command names ("plugin:window|title") a page may call, from which
// kind of page and in which windows, with the scopes the grants name. Built once with the context and
// only read afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/permissions/manifest.hpp"
#include "framework/permissions/pattern.hpp"

namespace kavet::framework {

struct CommandGrant {
    // Absent: local pages only. Present: remote pages whose address matches it.
    std::optional<WildcardPattern> remote_url;
    std::vector<WildcardPattern> windows;
    std::vector<WildcardPattern> webviews;
    std::optional<uint64_t> scope;  // key into PermissionGrants::command_scopes
};

struct GrantScope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

using GrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct PermissionGrants {
    ManifestTable manifests;  // kept for the life of the application; nothing looks things up in it
    GrantTable allowed;
    GrantTable denied;
    std::map<uint64_t, GrantScope> command_scopes;
    std::map<std::string, GrantScope, std::less<>> global_scopes;  // by facility name
    // Whether the application's own commands (no "plugin:" prefix) are weighed too.
    bool app_commands_gated = false;
};

}  // namespace kavet::framework
