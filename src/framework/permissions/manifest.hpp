// The permission manifests: for each facility that offers page commands, the commands it offers, the
// named permissions that allow or deny each of them, and its default permission set. Identifiers are
// "allow-"/"deny-" and the command with "_" turned into "-"; a reference to another manifest's entry is
// "<manifest key>:<identifier>" and splits at its last colon.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kavet::framework {

struct CommandPermission {
    std::string identifier;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    // Scope values of the permission; an absent list and an empty list are different states.
    std::optional<std::vector<nlohmann::json>> scope_allow;
    std::optional<std::vector<nlohmann::json>> scope_deny;
    std::optional<std::string> description;
    std::optional<std::vector<uint8_t>> platforms;
    std::optional<uint64_t> version;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> members;  // permission references, in their stored order
};

struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, CommandPermission> permissions;
    std::map<std::string, PermissionSet> sets;
    std::optional<nlohmann::json> global_scope_schema;
};

// Manifests by key ("core", "core:window", "log", ...), ordered by the key's bytes.
using ManifestTable = std::map<std::string, PermissionManifest>;

// "set_as_app_menu" -> "set-as-app-menu": the command part of its permission identifiers.
std::string permission_stem(std::string_view command);

}  // namespace kavet::framework
