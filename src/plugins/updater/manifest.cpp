/*
 * Reads an update manifest from JSON text into a ReleaseManifest. A SAX pass builds a reduced tree
 * that keeps object members in document order, duplicates included, so repeated keys can be
 * reported. The readers then walk that tree from the top level down, each one checking a field's
 * type and converting it. The fields are then joined: version is required, pub_date must be RFC
 * 3339, and when platforms is absent the top-level url and signature form a single entry that
 * entry_for falls back to.
 */
#include "plugins/updater/manifest.hpp"

#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

namespace kavet::plugins::updater {

using support::Diag;

namespace {

using nlohmann::json;

template <typename T>
using Read = std::expected<T, ReadError>;

// A JSON value as the reader needs it: objects keep every member in document order, duplicates
// included; arrays, and objects nested deeper than a platform entry, keep only their kind.
struct Member;
struct Node {
    json value;  // the scalar, or an empty array or object standing for the container
    std::vector<Member> members;
};
struct Member {
    std::string name;
    Node node;
};

// Objects up to this depth keep their members: the manifest, `platforms`, one platform entry.
constexpr size_t KEPT_DEPTH = 3;

// Builds the Node tree in one SAX pass over the text.
class TreeBuilder : public nlohmann::json_sax<json> {
public:
    Node root;
    std::string error;

    bool null() override { return leaf(json(nullptr)); }
    bool boolean(bool v) override { return leaf(json(v)); }
    bool number_integer(number_integer_t v) override { return leaf(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return leaf(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return leaf(json(v)); }
    bool string(string_t& v) override { return leaf(json(std::move(v))); }
    bool binary(binary_t&) override { return leaf(json::binary({})); }
    bool key(string_t& k) override {
        // Keys inside skipped containers are ignored. key_ is used up by the next kept value or
        // container start.
        if (skipped_ == 0) key_ = std::move(k);
        return true;
    }
    bool start_object(std::size_t) override {
        // open_.size() counts the kept objects around this one: 0 for the manifest, 1 inside it
        // such as platforms, 2 inside a platform. At 3, an object inside a platform entry, it is
        // skipped, as is any object inside a skipped container.
        if (skipped_ == 0 && open_.size() < KEPT_DEPTH) {
            open_.push_back(Member{std::move(key_), Node{json::object(), {}}});
            return true;
        }
        return start_skipped(json::object());
    }
    bool start_array(std::size_t) override { return start_skipped(json::array()); }
    bool end_object() override { return end_container(); }
    bool end_array() override { return end_container(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        error = e.what();
        return false;
    }

private:
    bool leaf(json value) {
        if (skipped_ == 0) attach(std::move(key_), Node{std::move(value), {}});
        return true;
    }
    bool start_skipped(json kind) {
        // Only the outermost skipped container is attached, as an empty placeholder of its kind.
        // Nested ones only raise the depth.
        if (skipped_++ == 0) attach(std::move(key_), Node{std::move(kind), {}});
        return true;
    }
    bool end_container() {
        // A skipped container's end only lowers the depth. Reaching 0 returns to the kept object
        // around it, whose placeholder was already attached at the start.
        if (skipped_ > 0) {
            --skipped_;
            return true;
        }
        auto [name, node] = std::move(open_.back());
        open_.pop_back();
        attach(std::move(name), std::move(node));
        return true;
    }
    void attach(std::string name, Node node) {
        // With no open objects the node is the whole document: the root object closing, or a
        // top-level scalar or array standing alone.
        if (open_.empty()) root = std::move(node);
        else open_.back().node.members.push_back(Member{std::move(name), std::move(node)});
    }

    std::vector<Member> open_;  // the objects being read, with the key each belongs under
    std::string key_;
    int skipped_ = 0;  // depth inside a container whose contents are not kept
};

Read<std::string> read_text(const Node& node) {
    if (!node.value.is_string()) return std::unexpected(invalid_type(node.value, "a string"));
    return node.value.get<std::string>();
}

Read<std::optional<std::string>> read_optional_text(const Node& node) {
    if (node.value.is_null()) return std::nullopt;
    auto text = read_text(node);
    if (!text) return std::unexpected(text.error());
    return std::move(*text);
}

Read<support::Url> read_url(const Node& node) {
    auto text = read_text(node);
    if (!text) return std::unexpected(text.error());
    return read_absolute_url(*text);
}

Read<support::Version> read_version(const Node& node) {
    auto text = read_text(node);
    if (!text) return std::unexpected(text.error());
    // Any number of leading 'v' characters is dropped, so "v1.2.3" and "vv1.2.3" both parse as
    // 1.2.3.
    std::string_view rest = *text;
    while (rest.starts_with('v')) rest.remove_prefix(1);
    auto version = support::Version::parse(rest);
    if (!version) return std::unexpected(ReadError{version.error().message});
    return std::move(*version);
}

Read<ReleasePlatformEntry> read_entry(const Node& node) {
    if (!node.value.is_object()) return std::unexpected(invalid_type(node.value, "a map"));
    std::optional<support::Url> url;
    std::optional<std::string> signature;
    SeenFields seen;
    for (const auto& [name, member] : node.members) {
        // Other members of a platform entry are ignored whatever their type, and only url and
        // signature are checked for duplicates.
        if (name != "url" && name != "signature") continue;
        if (!seen.first_time(name)) return std::unexpected(duplicate_field(name));
        if (name == "url") {
            auto value = read_url(member);
            if (!value) return std::unexpected(value.error());
            url = std::move(*value);
        } else {
            auto value = read_text(member);
            if (!value) return std::unexpected(value.error());
            signature = std::move(*value);
        }
    }
    if (!url) return std::unexpected(missing_field("url"));
    if (!signature) return std::unexpected(missing_field("signature"));
    return ReleasePlatformEntry{std::move(*url), std::move(*signature)};
}

Read<std::optional<std::map<std::string, ReleasePlatformEntry>>> read_platforms(const Node& node) {
    if (node.value.is_null()) return std::nullopt;
    if (!node.value.is_object()) return std::unexpected(invalid_type(node.value, "a map"));
    std::map<std::string, ReleasePlatformEntry> out;
    for (const auto& [key, member] : node.members) {
        auto entry = read_entry(member);
        if (!entry) return std::unexpected(entry.error());
        // Because the tree keeps duplicate keys, a platform named twice reaches this point and is
        // refused, rather than one copy replacing the other.
        if (!out.emplace(key, std::move(*entry)).second)
            return std::unexpected(ReadError{"duplicate platform `" + key + "` in `platforms`"});
    }
    return out;
}

// The fields of the top level as read, before the rules that join them.
struct Fields {
    std::optional<support::Version> version;
    std::optional<std::string> notes, pub_date, signature;
    std::optional<std::map<std::string, ReleasePlatformEntry>> platforms;
    std::optional<support::Url> url;
};

template <typename T, typename F>
std::optional<ReadError> store(Read<T> value, F&& into) {
    // The setter gets the value only on success, so a failing field leaves f unchanged and its
    // error becomes the result.
    if (!value) return std::move(value.error());
    into(std::move(*value));
    return std::nullopt;
}

std::optional<ReadError> read_field(std::string_view name, const Node& node, Fields& f) {
    if (name == "version") return store(read_version(node), [&](auto v) { f.version = std::move(v); });
    if (name == "notes") return store(read_optional_text(node), [&](auto v) { f.notes = std::move(v); });
    if (name == "pub_date") return store(read_optional_text(node), [&](auto v) { f.pub_date = std::move(v); });
    if (name == "platforms") return store(read_platforms(node), [&](auto v) { f.platforms = std::move(v); });
    if (name == "signature") return store(read_optional_text(node), [&](auto v) { f.signature = std::move(v); });
    // read_manifest passes only the six known names, so what falls through here is url, and a null
    // url counts as absent.
    if (node.value.is_null()) return std::nullopt;  // url
    return store(read_url(node), [&](auto v) { f.url = std::move(v); });
}

Read<ReleaseManifest> read_manifest(const Node& root) {
    if (!root.value.is_object()) return std::unexpected(invalid_type(root.value, "a map"));
    Fields f;
    SeenFields seen;
    for (const auto& [key, member] : root.members) {
        // "name" stands for "version", so a manifest with both keys fails as a duplicate version.
        const std::string_view name = key == "name" ? "version" : std::string_view(key);
        if (name != "version" && name != "notes" && name != "pub_date" && name != "platforms" && name != "url" &&
            name != "signature")
            continue;
        if (!seen.first_time(name)) return std::unexpected(duplicate_field(name));
        // Known fields are read in document order, and the first one that fails ends the read.
        if (auto error = read_field(name, member, f)) return std::unexpected(std::move(*error));
    }
    if (!f.version) return std::unexpected(missing_field("version"));
    ReleaseManifest out{std::move(*f.version), std::move(f.notes), std::nullopt, std::move(f.platforms),
                        std::nullopt};
    if (f.pub_date) {
        auto date = parse_rfc3339(*f.pub_date);
        if (!date) return std::unexpected(ReadError{"invalid value for `pub_date`: " + date.error()});
        out.pub_date = *date;
    }
    // With platforms present, a top-level url and signature are still type-checked in the loop but
    // not kept. With platforms absent or null, both are required and become the single entry.
    if (!out.platforms) {
        if (!f.url) return std::unexpected(ReadError{"the `url` field was not set on the updater response"});
        if (!f.signature)
            return std::unexpected(ReadError{"the `signature` field was not set on the updater response"});
        out.single = ReleasePlatformEntry{std::move(*f.url), std::move(*f.signature)};
    }
    return out;
}

}  // namespace

std::expected<ReleaseManifest, ReadError> read_release_manifest(std::string_view json_text) {
    TreeBuilder builder;
    // The SAX handler returns false only from parse_error, which keeps the parser's message.
    if (!json::sax_parse(json_text.begin(), json_text.end(), &builder)) return std::unexpected(ReadError{builder.error});
    return read_manifest(builder.root);
}

const ReleasePlatformEntry* ReleaseManifest::entry_for(std::string_view platform_key) const {
    // platforms wins whenever it is present, even when it has no entry for the key. single is set
    // only when platforms is absent.
    if (!platforms) return single ? &*single : nullptr;
    auto it = platforms->find(std::string(platform_key));
    return it == platforms->end() ? nullptr : &it->second;
}

Diag ReleasePlatformEntry::diag() const {
    return Diag::record("ReleasePlatformEntry", {{"url", Diag::text(url.href())}, {"signature", Diag::text(signature)}});
}

Diag ReleaseManifest::diag() const {
    auto optional_text = [](const std::optional<std::string>& v) {
        return Diag::option(v ? std::optional(Diag::text(*v)) : std::nullopt);
    };
    std::vector<std::pair<std::string, Diag>> fields = {
        {"version", Diag::text(version.to_string())},
        {"notes", optional_text(notes)},
        {"pub_date", Diag::option(pub_date ? std::optional(Diag::raw(pub_date->to_rfc3339())) : std::nullopt)}};
    if (platforms) {
        std::vector<std::pair<std::string, Diag>> entries;
        // Platform keys are shown quoted, as the fields of a record with no type name.
        for (const auto& [key, entry] : *platforms) entries.emplace_back(support::quote_text(key), entry.diag());
        fields.emplace_back("platforms", Diag::record("", std::move(entries)));
    } else if (single) {
        // single appears only when there is no platforms map, the same way read_manifest fills
        // them.
        fields.emplace_back("single", single->diag());
    }
    return Diag::record("ReleaseManifest", std::move(fields));
}

}  // namespace kavet::plugins::updater
