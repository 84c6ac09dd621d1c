// gen_assets DIST_DIR OUTPUT_CPP PLATFORM_HOST
// Turns the start page's files under DIST_DIR into the compiled-in asset table: each file becomes one
// Brotli stream with a 22-bit window, found by its request path ("/" + path under DIST_DIR) through a
// perfect-hash map; the scripts' SHA-256 hashes go beside it in their policy form "'sha256-...'".
// The token __KAVET_PLATFORM_MAIN_URL__ in a file becomes the platform's main-page address with the
// device query, on PLATFORM_HOST: the program's platform host, which the shell answers with too; hashes
// cover the replaced bytes.
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "context/asset_table.hpp"
#include "embed.hpp"
#include "shell/constants.hpp"
#include "support/base64.hpp"
#include "support/brotli.hpp"

namespace fs = std::filesystem;
using kavet::context::Displacement;
using kavet::context::PerfectHashes;

namespace {

constexpr std::string_view MAIN_URL_TOKEN = "__KAVET_PLATFORM_MAIN_URL__";
constexpr int WINDOW_BITS = 22;
// The table's first choice of key; the search moves on from it only when it gives no layout.
constexpr uint64_t ASSETS_HASH_KEY = 0xd6a93334aeb97f8d;
constexpr uint64_t PAGE_HASHES_KEY = 0xb33780d1db3dcb27;
constexpr int MAX_KEY_TRIES = 1000;
// Keys per displacement pair.
constexpr size_t BUCKET_SIZE = 5;

struct File {
    std::string key;
    std::vector<uint8_t> decoded;
    std::vector<uint8_t> stored;
};

struct Layout {
    uint64_t hash_key = 0;
    std::vector<Displacement> displacements;
    std::vector<size_t> slots;  // the index of the key in each slot
};

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "gen_assets: " << message << '\n';
    std::exit(1);
}

// The main-page address may only be made of characters that stand in a URL host and port as they are,
// since it is written into a script's string literal.
std::string main_url(std::string_view host) {
    const bool plain = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    });
    if (!plain) fail("the platform host \"" + std::string(host) + "\" is no plain host[:port]");
    return kavet::shell::platform_main_url(host) + "?" + std::string(kavet::shell::DEVICE_QUERY);
}

void replace_token(std::vector<uint8_t>& bytes, std::string_view token, std::string_view value) {
    std::string text(bytes.begin(), bytes.end());
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
    bytes.assign(text.begin(), text.end());
}

std::vector<File> read_dist(const fs::path& dist) {
    std::vector<File> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(dist, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file()) continue;
        auto bytes = kavet::tools::read_file(it->path());
        if (!bytes) fail("cannot read " + it->path().string());
        files.push_back({"/" + it->path().lexically_relative(dist).generic_string(), std::move(*bytes), {}});
    }
    if (error) fail("cannot list " + dist.string() + ": " + error.message());
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
    return files;
}

// Places one bucket's keys with the first pair (d1, d2) that puts each in a free slot of its own.
std::optional<Displacement> place_bucket(const std::vector<size_t>& bucket, const std::vector<PerfectHashes>& hashes,
                                         std::vector<std::optional<size_t>>& slots) {
    const auto n = static_cast<uint32_t>(slots.size());
    std::vector<uint32_t> taken;
    for (uint32_t d1 = 0; d1 < n; ++d1)
        for (uint32_t d2 = 0; d2 < n; ++d2) {
            taken.clear();
            for (size_t key : bucket) {
                const uint32_t slot = hashes[key].displace({d1, d2}) % n;
                if (slots[slot] || std::find(taken.begin(), taken.end(), slot) != taken.end()) break;
                taken.push_back(slot);
            }
            if (taken.size() != bucket.size()) continue;
            for (size_t i = 0; i < bucket.size(); ++i) slots[taken[i]] = bucket[i];
            return Displacement{d1, d2};
        }
    return std::nullopt;
}

// The displacement search under one hash key: buckets by g, largest first, each given the first pair
// that fits. Nothing when some bucket cannot be placed.
std::optional<Layout> try_layout(const std::vector<std::string>& keys, uint64_t hash_key) {
    Layout layout{hash_key, {}, {}};
    if (keys.empty()) return layout;
    std::vector<PerfectHashes> hashes;
    for (const std::string& key : keys) hashes.push_back(PerfectHashes::of(hash_key, key));
    const size_t bucket_count = (keys.size() + BUCKET_SIZE - 1) / BUCKET_SIZE;
    std::vector<std::vector<size_t>> buckets(bucket_count);
    for (size_t i = 0; i < keys.size(); ++i) buckets[hashes[i].g % bucket_count].push_back(i);
    std::vector<size_t> order(bucket_count);
    for (size_t i = 0; i < bucket_count; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return buckets[a].size() > buckets[b].size(); });

    layout.displacements.resize(bucket_count);
    std::vector<std::optional<size_t>> slots(keys.size());
    for (size_t b : order) {
        auto pair = place_bucket(buckets[b], hashes, slots);
        if (!pair) return std::nullopt;
        layout.displacements[b] = *pair;
    }
    for (const auto& slot : slots) layout.slots.push_back(*slot);
    return layout;
}

Layout find_layout(const std::vector<std::string>& keys) {
    uint64_t hash_key = ASSETS_HASH_KEY;
    for (int attempt = 0; attempt < MAX_KEY_TRIES; ++attempt) {
        if (auto layout = try_layout(keys, hash_key)) return *layout;
        // The next key: a SplitMix64 step, so the search is the same on every build.
        hash_key += 0x9e3779b97f4a7c15;
        uint64_t z = hash_key;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        hash_key = z ^ (z >> 31);
    }
    fail("no perfect-hash layout found for " + std::to_string(keys.size()) + " files");
}

std::string script_hash(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> digest(crypto_hash_sha256_BYTES);
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    return "'sha256-" + kavet::support::base64_encode(digest) + "'";
}

// A C++ string literal of any bytes: plain characters as they are, all others as octal escapes.
std::string literal(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (std::isalnum(c) || std::string_view("/._-' +=").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out += escape;
        }
    }
    return out + "\"";
}

std::string hex64(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llxULL", static_cast<unsigned long long>(value));
    return text;
}

std::string render(const std::vector<File>& files, const Layout& layout) {
    std::ostringstream out;
    out << "// Generated by gen_assets from dist/; do not edit.\n"
           "#include <cstdint>\n\n#include \"context/asset_table.hpp\"\n\n"
           "namespace kavet::context {\n\nnamespace {\n\n"
           "using framework::ScriptHash;\n\n";
    for (size_t i = 0; i < files.size(); ++i) {
        out << "// " << files[i].key << ": " << files[i].decoded.size() << " bytes decoded\n";
        kavet::tools::write_array(out, "STORED_" + std::to_string(i), files[i].stored);
    }
    const bool any = !files.empty();
    if (any) {
        out << "\nconstexpr Displacement DISPLACEMENTS[] = {";
        for (const Displacement& d : layout.displacements) out << "{" << d.d1 << "u, " << d.d2 << "u}, ";
        out << "};\n\nconstexpr PerfectHashEntry<std::span<const uint8_t>> SLOTS[] = {\n";
        for (size_t i : layout.slots)
            out << "    {" << literal(files[i].key) << ", std::span<const uint8_t>(STORED_" << i << ", "
                << files[i].stored.size() << ")},\n";
        out << "};\n";
    }
    std::vector<std::string> hashes;
    for (const File& file : files)
        if (file.key.ends_with(".js")) hashes.push_back(script_hash(file.decoded));
    if (!hashes.empty()) {
        out << "\nconstexpr ScriptHash SCRIPT_HASHES[] = {\n";
        for (const std::string& hash : hashes) out << "    {ScriptHash::Kind::Script, " << literal(hash) << "},\n";
        out << "};\n";
    }
    out << "\n}  // namespace\n\nconst AssetTableData ASSET_TABLE_DATA{\n"
        << "    {" << (any ? "DISPLACEMENTS, SLOTS" : "{}, {}") << ", " << hex64(layout.hash_key) << "},\n"
        << "    " << (hashes.empty() ? "{}" : "SCRIPT_HASHES") << ",\n"
        << "    {{}, {}, " << hex64(PAGE_HASHES_KEY) << "},\n};\n\n}  // namespace kavet::context\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) fail("usage: gen_assets DIST_DIR OUTPUT_CPP PLATFORM_HOST");
    if (sodium_init() < 0) fail("libsodium failed to initialise");
    std::vector<File> files = read_dist(argv[1]);
    const std::string url = main_url(argv[3]);
    std::vector<std::string> keys;
    for (File& file : files) {
        replace_token(file.decoded, MAIN_URL_TOKEN, url);
        auto stored = kavet::support::brotli_encode(file.decoded, WINDOW_BITS);
        if (!stored || kavet::support::brotli_decode(*stored) != file.decoded) fail("cannot compress " + file.key);
        file.stored = std::move(*stored);
        keys.push_back(file.key);
    }
    if (!kavet::tools::replace_file(argv[2], render(files, find_layout(keys)))) fail(std::string("cannot write ") + argv[2]);
    return 0;
}
