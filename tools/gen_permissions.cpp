// gen_permissions CONFIG OUTPUT: turns config/permissions.json into the C++ tables of
// context/permissions.hpp: each manifest's commands and default set, its scoped permissions, and the
// grants, which are resolved here from the references in the config. Every command gets its
// "allow-"/"deny-" pair in the program itself; here only the input is checked: commands sorted and
// unique, every default-set member and reference naming something that exists.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "embed.hpp"

namespace {

using Config = nlohmann::ordered_json;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Texts of the config are plain ASCII without quotes or backslashes, so they are C++ literals as they stand.
std::string quoted(const std::string& text) {
    for (const unsigned char c : text)
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') throw Failure("unexpected character in \"" + text + "\"");
    return "\"" + text + "\"";
}

void check_name(const std::string& name, std::string_view allowed, const std::string& where) {
    if (name.empty() || name.find_first_not_of(allowed) != std::string::npos)
        throw Failure(where + ": malformed name \"" + name + "\"");
}

std::string stem(std::string command) {
    for (char& c : command)
        if (c == '_') c = '-';
    return command;
}

// A JSON value as the C++ expression that builds it.
std::string json_expression(const Config& value) {
    if (value.is_object()) {
        std::string out = "nlohmann::json::object({";
        for (const auto& [key, member] : value.items())
            out += "{" + quoted(key) + ", " + json_expression(member) + "}, ";
        return out + "})";
    }
    if (value.is_array()) {
        std::string out = "nlohmann::json::array({";
        for (const auto& item : value) out += json_expression(item) + ", ";
        return out + "})";
    }
    if (value.is_string()) return "nlohmann::json(" + quoted(value.get<std::string>()) + ")";
    return "nlohmann::json::parse(" + quoted(value.dump()) + ")";
}

struct Manifest {
    std::vector<std::string> commands;
    std::vector<std::string> default_set;
    std::map<std::string, Config> scoped;  // identifier -> {"allow": [...], "deny": [...]}, each optional
    std::set<std::string> identifiers;     // every permission and set identifier, "default" included
};

std::vector<std::string> texts(const Config& list, const std::string& where) {
    if (!list.is_array()) throw Failure(where + ": expected a list");
    std::vector<std::string> out;
    for (const auto& item : list) {
        if (!item.is_string()) throw Failure(where + ": expected texts");
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::map<std::string, Manifest> read_manifests(const Config& config) {
    std::map<std::string, Manifest> manifests;
    for (const auto& [key, entry] : config.items()) {
        check_name(key, "abcdefghijklmnopqrstuvwxyz:", "manifest key");
        Manifest m;
        m.commands = texts(entry.at("commands"), key + " commands");
        m.default_set = texts(entry.at("default"), key + " default");
        for (size_t i = 0; i < m.commands.size(); ++i) {
            check_name(m.commands[i], "abcdefghijklmnopqrstuvwxyz_", key);
            if (i > 0 && m.commands[i - 1] >= m.commands[i])
                throw Failure(key + ": commands must be sorted and unique at \"" + m.commands[i] + "\"");
            m.identifiers.insert("allow-" + stem(m.commands[i]));
            m.identifiers.insert("deny-" + stem(m.commands[i]));
        }
        if (entry.contains("scoped"))
            for (const auto& [id, scope] : entry["scoped"].items()) {
                check_name(id, "abcdefghijklmnopqrstuvwxyz-", key);
                if (!m.identifiers.insert(id).second) throw Failure(key + ": \"" + id + "\" is a command's permission");
                for (const auto& [side, values] : scope.items())
                    if ((side != "allow" && side != "deny") || !values.is_array())
                        throw Failure(key + " " + id + ": a scope has lists \"allow\" and \"deny\"");
                m.scoped[id] = scope;
            }
        m.identifiers.insert("default");
        manifests.emplace(key, std::move(m));
    }
    return manifests;
}

// "core:window:default" -> ("core:window", "default"); an unqualified member belongs to `home`.
std::pair<std::string, std::string> split_reference(const std::string& reference, const std::string& home) {
    const size_t colon = reference.rfind(':');
    if (colon == std::string::npos) return {home, reference};
    return {reference.substr(0, colon), reference.substr(colon + 1)};
}

void check_sets(const std::map<std::string, Manifest>& manifests) {
    for (const auto& [key, m] : manifests)
        for (const auto& member : m.default_set) {
            auto [target, id] = split_reference(member, key);
            auto found = manifests.find(target);
            if (found == manifests.end() || !found->second.identifiers.contains(id))
                throw Failure(key + ": default-set member \"" + member + "\" names nothing");
        }
}

// "core:window" -> "window": the facility name in full command names.
std::string facility_of(const std::string& key) { return key.starts_with("core:") ? key.substr(5) : key; }

struct Resolved {
    std::vector<std::string> allowed;        // full command names, in the order reached
    std::map<std::string, Config> scopes;    // facility -> its scoped permission's lists
};

// Each permission is taken once, however often it is reached; sets stand for their members in order.
void resolve(const std::map<std::string, Manifest>& manifests, const std::string& reference, const std::string& home,
             std::set<std::string>& seen, Resolved& out) {
    auto [key, id] = split_reference(reference, home);
    auto found = manifests.find(key);
    if (found == manifests.end() || !found->second.identifiers.contains(id))
        throw Failure("reference \"" + reference + "\" names nothing");
    const Manifest& m = found->second;
    if (!seen.insert(key + ":" + id).second) return;
    if (id == "default") {
        for (const auto& member : m.default_set) resolve(manifests, member, key, seen, out);
    } else if (id.starts_with("allow-") && !m.scoped.contains(id)) {
        for (const auto& command : m.commands)
            if ("allow-" + stem(command) == id) out.allowed.push_back("plugin:" + facility_of(key) + "|" + command);
    } else if (id.starts_with("deny-")) {
        throw Failure("reference \"" + reference + "\": denying grants are not supported");
    } else {
        if (out.scopes.contains(facility_of(key))) throw Failure(key + ": more than one scoped permission reached");
        out.scopes[facility_of(key)] = m.scoped.at(id);
    }
}

std::string generate(const Config& config) {
    const auto manifests = read_manifests(config.at("manifests"));
    check_sets(manifests);
    const Config& grants = config.at("grants");
    if (grants.at("origin") != "local") throw Failure("grants: only the origin \"local\" is supported");
    const auto windows = texts(grants.at("windows"), "grants windows");
    Resolved resolved;
    std::set<std::string> seen;
    for (const auto& reference : texts(grants.at("references"), "grants references"))
        resolve(manifests, reference, "", seen, resolved);
    std::sort(resolved.allowed.begin(), resolved.allowed.end());
    if (std::adjacent_find(resolved.allowed.begin(), resolved.allowed.end()) != resolved.allowed.end())
        throw Failure("grants: a command is reached twice");

    std::ostringstream out;
    out << "// Generated by tools/gen_permissions from config/permissions.json. Do not edit.\n"
        << "#include \"context/permissions.hpp\"\n\nnamespace kavet::context {\n\nnamespace {\n\n";
    auto list = [&](const std::string& name, const std::vector<std::string>& items) {
        out << "constexpr std::string_view " << name << "[] = {";
        for (const auto& item : items) out << quoted(item) << ", ";
        out << (items.empty() ? "\"\"" : "") << "};\n";
    };
    size_t index = 0;
    for (const auto& [key, m] : manifests) {
        list("COMMANDS_" + std::to_string(index), m.commands);
        list("DEFAULT_" + std::to_string(index), m.default_set);
        ++index;
    }
    list("WINDOWS", windows);
    list("GRANTED", resolved.allowed);
    out << "\n}  // namespace\n\nstd::span<const ManifestSource> manifest_sources() {\n"
        << "    static constexpr ManifestSource SOURCES[] = {\n";
    index = 0;
    for (const auto& [key, m] : manifests) {
        const std::string n = std::to_string(index++);
        out << "        {" << quoted(key) << ", std::span(COMMANDS_" << n << ").first(" << m.commands.size()
            << "), std::span(DEFAULT_" << n << ").first(" << m.default_set.size() << ")},\n";
    }
    out << "    };\n    return SOURCES;\n}\n\n";

    auto scope_list = [&](const Config& scope, const char* side) {
        if (!scope.contains(side)) return std::string("std::nullopt");
        std::string text = "std::vector<nlohmann::json>{";
        for (const auto& value : scope[side]) text += json_expression(value) + ", ";
        return text + "}";
    };
    out << "void add_scoped_permissions(framework::ManifestTable& table) {\n";
    for (const auto& [key, m] : manifests)
        for (const auto& [id, scope] : m.scoped)
            out << "    {\n        framework::CommandPermission permission;\n"
                << "        permission.identifier = " << quoted(id) << ";\n"
                << "        permission.scope_allow = " << scope_list(scope, "allow") << ";\n"
                << "        permission.scope_deny = " << scope_list(scope, "deny") << ";\n"
                << "        table[" << quoted(key) << "].permissions.emplace(" << quoted(id) << ", std::move(permission));\n"
                << "    }\n";
    out << "}\n\nstd::span<const std::string_view> granted_commands() { return GRANTED; }\n\n"
        << "std::span<const std::string_view> granted_windows() { return WINDOWS; }\n\n"
        << "std::map<std::string, framework::GrantScope, std::less<>> granted_global_scopes() {\n"
        << "    std::map<std::string, framework::GrantScope, std::less<>> scopes;\n";
    for (const auto& [facility, scope] : resolved.scopes)
        for (const char* side : {"allow", "deny"})
            if (scope.contains(side))
                for (const auto& value : scope[side])
                    out << "    scopes[" << quoted(facility) << "]." << side << ".push_back(" << json_expression(value)
                        << ");\n";
    for (const auto& [facility, scope] : resolved.scopes) out << "    (void)scopes[" << quoted(facility) << "];\n";
    out << "    return scopes;\n}\n\n}  // namespace kavet::context\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: gen_permissions CONFIG OUTPUT\n");
        return 2;
    }
    try {
        std::ifstream in(argv[1]);
        if (!in) throw Failure("cannot read the file");
        const std::string code = generate(Config::parse(in));
        if (!kavet::tools::replace_file(argv[2], code)) throw Failure(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gen_permissions: %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
