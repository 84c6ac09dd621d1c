/*
 * Checks the generated permission manifests and the grants built from them. One table, built once,
 * is shared by every test. Expected rows fix each manifest's key and its command, permission and
 * default counts, and naming rules pair each allow- permission with its deny- twin. A local
 * resolver expands references as the comment above it describes, and its result is compared with
 * build_permission_grants. The grants must allow exactly the commands reached from five
 * references, all for the main window only, with the opener's URL scope as the one global scope.
 */
#include <gtest/gtest.h>

#include <set>

#include "context/app_context.hpp"
#include "context/permissions.hpp"

namespace kavet::context {
namespace {

using framework::ManifestTable;
using framework::PermissionManifest;

const ManifestTable& table() {
    // A function-local static: built on the first call and shared by every later test.
    static const ManifestTable built = build_permission_manifests();
    return built;
}

TEST(PermissionManifests, KeysCountsAndTotals) {
    struct Row {
        std::string key;
        size_t commands, permissions, defaults;
    };
    // The rows follow the table's byte order, so "core" comes before "core:app". Permissions are
    // twice the commands, except in opener, which has one scoped extra (7 = 2 * 3 + 1), and in
    // core, whose 9 defaults all point into other manifests.
    const std::vector<Row> expected = {
        {"core", 0, 0, 9},          {"core:app", 12, 24, 5},       {"core:event", 4, 8, 4},
        {"core:image", 5, 10, 5},   {"core:menu", 22, 44, 22},     {"core:path", 8, 16, 8},
        {"core:resources", 1, 2, 1}, {"core:tray", 11, 22, 11},    {"core:webview", 18, 36, 4},
        {"core:window", 76, 152, 26}, {"log", 1, 2, 1},            {"opener", 3, 7, 3},
        {"updater", 4, 8, 4},
    };
    ASSERT_EQ(table().size(), expected.size());
    size_t commands = 0, permissions = 0, defaults = 0;
    auto row = expected.begin();
    for (const auto& [key, manifest] : table()) {  // walking the table yields the keys in byte order
        EXPECT_EQ(key, row->key);
        std::set<std::string> named;
        for (const auto& [id, p] : manifest.permissions)
            for (const auto& c : p.allowed_commands) named.insert(c);
        // Distinct names from the allowed lists only, so a deny- twin does not count its command
        // twice.
        EXPECT_EQ(named.size(), row->commands) << key;
        EXPECT_EQ(manifest.permissions.size(), row->permissions) << key;
        ASSERT_TRUE(manifest.default_set) << key;
        EXPECT_EQ(manifest.default_set->members.size(), row->defaults) << key;
        EXPECT_EQ(manifest.default_set->identifier, "default");
        EXPECT_EQ(manifest.default_set->description, "");
        EXPECT_TRUE(manifest.sets.empty());
        EXPECT_FALSE(manifest.global_scope_schema);
        commands += named.size();
        permissions += manifest.permissions.size();
        defaults += manifest.default_set->members.size();
        ++row;
    }
    // Sums of the rows: 165 commands, 331 permissions, 103 defaults.
    EXPECT_EQ(commands, 165u);
    EXPECT_EQ(permissions, 331u);
    EXPECT_EQ(defaults, 103u);
}

TEST(PermissionManifests, EveryCommandHasItsPairAndOnlyTheOpenerHasAScopedPermission) {
    for (const auto& [key, manifest] : table()) {
        for (const auto& [id, p] : manifest.permissions) {
            EXPECT_EQ(id, p.identifier);
            EXPECT_FALSE(p.description || p.platforms || p.version) << id;
            // The opener's scoped permission names no command and is checked on its own below.
            if (key == "opener" && id == "allow-default-urls") continue;
            EXPECT_FALSE(p.scope_allow || p.scope_deny) << key << " " << id;
            const bool allow = id.starts_with("allow-");
            const auto& commands = allow ? p.allowed_commands : p.denied_commands;
            ASSERT_EQ(commands.size(), 1u) << id;
            EXPECT_TRUE((allow ? p.denied_commands : p.allowed_commands).empty()) << id;
            // The identifier is the prefix plus the command's stem. For example,
            // set_as_windows_menu_for_nsapp becomes allow-set-as-windows-menu-for-nsapp.
            EXPECT_EQ(id, (allow ? "allow-" : "deny-") + framework::permission_stem(commands[0]));
            const std::string other = (allow ? "deny-" : "allow-") + framework::permission_stem(commands[0]);
            // Every single-command permission has its opposite twin in the same manifest.
            EXPECT_TRUE(manifest.permissions.contains(other)) << other;
        }
    }
    const auto& menu = table().at("core:menu").permissions;
    EXPECT_EQ(menu.at("allow-set-as-windows-menu-for-nsapp").allowed_commands,
              std::vector<std::string>{"set_as_windows_menu_for_nsapp"});
    // The same command name in two manifests gives two distinct permissions.
    EXPECT_EQ(table().at("core:resources").permissions.at("allow-close").allowed_commands,
              table().at("core:window").permissions.at("allow-close").allowed_commands);
    const auto& urls = table().at("opener").permissions.at("allow-default-urls");
    EXPECT_TRUE(urls.allowed_commands.empty() && urls.denied_commands.empty());
    ASSERT_TRUE(urls.scope_allow);
    EXPECT_EQ(nlohmann::json(*urls.scope_allow),
              nlohmann::json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])"));
    EXPECT_FALSE(urls.scope_deny);  // absent, not empty
}

TEST(PermissionManifests, DefaultSetsKeepTheirStoredOrder) {
    const auto& core = table().at("core").default_set->members;
    // The core default set lists other manifests' default sets by qualified name.
    EXPECT_EQ(core.front(), "core:path:default");
    EXPECT_EQ(core.back(), "core:tray:default");
    EXPECT_EQ(table().at("core:window").default_set->members.front(), "allow-get-all-windows");
    EXPECT_EQ(table().at("core:app").default_set->members,
              (std::vector<std::string>{"allow-version", "allow-name", "allow-framework-version", "allow-identifier",
                                        "allow-bundle-type"}));
    for (const auto& [key, manifest] : table())
        for (const auto& member : manifest.default_set->members) EXPECT_FALSE(member.starts_with("deny-")) << member;
}

// Resolving references over the built table, as the manifests define it: a set stands for its members
// in order, "default" for the default set, a qualified reference splits at its last colon.
struct Resolution {
    std::vector<std::string> permissions;  // "<manifest>:<identifier>", in the order reached
    std::map<std::string, std::set<std::string>> allowed, denied;  // full command name -> permissions
    std::map<std::string, std::vector<nlohmann::json>> scopes;
};

// Splits at the last colon: "core:window:allow-close" gives key "core:window" and id
// "allow-close". An unqualified "allow-version" uses the home key. An id of "default" expands each
// member recursively, with the same key as home.
void resolve(const std::string& reference, const std::string& home, Resolution& out) {
    const size_t colon = reference.rfind(':');
    const std::string key = colon == std::string::npos ? home : reference.substr(0, colon);
    const std::string id = colon == std::string::npos ? reference : reference.substr(colon + 1);
    const PermissionManifest& manifest = table().at(key);
    if (id == "default") {
        for (const auto& member : manifest.default_set->members) resolve(member, key, out);
        return;
    }
    const auto& permission = manifest.permissions.at(id);
    out.permissions.push_back(key + ":" + id);
    // Drops the "core:" prefix, so "close" in "core:window" becomes "plugin:window|close". Other
    // keys such as "opener" stay whole.
    const std::string facility = key.starts_with("core:") ? key.substr(5) : key;
    for (const auto& c : permission.allowed_commands) out.allowed["plugin:" + facility + "|" + c].insert(key + ":" + id);
    for (const auto& c : permission.denied_commands) out.denied["plugin:" + facility + "|" + c].insert(key + ":" + id);
    // A scope is recorded only for a permission with no allowed commands, as with the opener's URL
    // permission.
    if (permission.allowed_commands.empty() && permission.scope_allow)
        for (const auto& value : *permission.scope_allow) out.scopes[facility].push_back(value);
}

TEST(PermissionGrants, TheFiveReferencesYieldExactlyTheStoredGrants) {
    Resolution core;
    resolve("core:default", "", core);
    // The core defaults reach 86 permissions, all inside core manifests.
    EXPECT_EQ(core.permissions.size(), 86u);
    for (const auto& p : core.permissions) EXPECT_TRUE(p.starts_with("core:")) << p;
    // Close and maximize come only from the two explicit references below.
    EXPECT_FALSE(core.allowed.contains("plugin:window|close"));
    EXPECT_FALSE(core.allowed.contains("plugin:window|maximize"));

    Resolution all;
    for (const char* reference :
         {"core:default", "opener:default", "updater:default", "core:window:allow-close", "core:window:allow-maximize"})
        resolve(reference, "", all);
    // None of the five references reaches a deny- permission.
    EXPECT_TRUE(all.denied.empty());

    auto grants = build_permission_grants(build_permission_manifests());
    ASSERT_TRUE(grants);
    std::vector<std::string> stored, resolved;
    // The final comparison also requires grants->allowed to walk its names in the same sorted
    // order as the std::map in the resolver.
    for (const auto& [name, records] : grants->allowed) {
        stored.push_back(name);
        ASSERT_EQ(records.size(), 1u) << name;
        const auto& record = records[0];
        EXPECT_FALSE(record.remote_url) << name;  // local pages only
        ASSERT_EQ(record.windows.size(), 1u);
        EXPECT_EQ(record.windows[0].text(), "main");
        EXPECT_TRUE(record.webviews.empty());
        EXPECT_FALSE(record.scope);
    }
    for (const auto& [name, from] : all.allowed) resolved.push_back(name);
    EXPECT_EQ(stored, resolved);
    // 94 allowed commands in all, 28 of them window commands.
    EXPECT_EQ(stored.size(), 94u);
    EXPECT_EQ(std::ranges::count_if(stored, [](const auto& n) { return n.starts_with("plugin:window|"); }), 28);
    // Neither command is reached by the five references, so neither is granted.
    EXPECT_FALSE(grants->allowed.contains("plugin:log|log"));
    EXPECT_FALSE(grants->allowed.contains("plugin:window|minimize"));
    EXPECT_TRUE(grants->denied.empty());
    EXPECT_TRUE(grants->command_scopes.empty());
    EXPECT_FALSE(grants->app_commands_gated);
    ASSERT_EQ(grants->global_scopes.size(), 1u);
    const auto& opener = grants->global_scopes.at("opener");
    // The opener's global allow list is the four URL patterns of allow-default-urls, in stored
    // order.
    EXPECT_EQ(opener.allow, all.scopes.at("opener"));
    EXPECT_EQ(opener.allow.size(), 4u);
    EXPECT_TRUE(opener.deny.empty());
}

TEST(PermissionGrants, TheContextCarriesTheAuthority) {
    const auto context = build_app_context();
    const auto& grants = context.permissions.grants();
    EXPECT_EQ(grants.manifests.size(), 13u);
    EXPECT_EQ(grants.allowed.size(), 94u);
    // A local page origin, the only kind the stored records allow.
    const framework::PageOrigin local{framework::PageOrigin::Kind::Local, {}};
    // Every record names only the main window, so a grant for "main" does not carry over to
    // another label.
    EXPECT_TRUE(context.permissions.match_grants("plugin:window|title", "main", "main", local));
    EXPECT_FALSE(context.permissions.match_grants("plugin:window|title", "customer-screen", "customer-screen", local));
}

}  // namespace
}  // namespace kavet::context
