/*
 * Tests the compiled asset table and the tool that generates it. The first group reads
 * ASSET_TABLE_DATA through AssetTable. Decoded files must equal dist/ with the platform
 * placeholder filled in. Keys match only exactly, and cut streams give nothing. Listed streams are
 * the stored Brotli bytes, and scripts get quoted "'sha256-…'" hashes. The second group runs
 * gen_assets on temporary folders and reads its emitted C++ back with regular expressions. It then
 * rebuilds a PerfectHashMap from that code to show that every path lands in its slot.
 */
#include "context/asset_table.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "shell/constants.hpp"
#include "support/base64.hpp"
#include "support/brotli.hpp"
#include "fallback_url.hpp"
#include "support/build_config.hpp"

namespace kavet::context {
namespace {

namespace fs = std::filesystem;

// The two script paths among the table's three keys; the third is "/index.html".
constexpr std::string_view MODULE_KEY = "/assets/index-BX-JFKj6.js";
constexpr std::string_view CHUNK_KEY = "/assets/safe-area.js";

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Turns decoded bytes into a string so they compare directly with file text.
std::string text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The start page's fallback address as the build settings make it.
using fixtures::fallback_url;

// A file of dist/ as the table must give it back: the platform address filled in.
std::string dist_file(std::string_view key) {
    // Dropping the leading slash makes "/index.html" resolve to dist/index.html.
    std::string content = read_text(fs::path(KAVET_SOURCE_DIR) / "dist" / key.substr(1));
    const std::string token = "__KAVET_PLATFORM_MAIN_URL__";
    // Each search starts again from the front, and every occurrence of the token is replaced.
    for (size_t at; (at = content.find(token)) != std::string::npos;) content.replace(at, token.size(), fallback_url());
    return content;
}

// Hashes the bytes with SHA-256 and writes the digest in base64 between "'sha256-" and a closing
// quote.
std::string policy_hash(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> digest(crypto_hash_sha256_BYTES);
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    return "'sha256-" + support::base64_encode(digest) + "'";
}

TEST(AssetTable, GivesTheStartPageFilesWithThePlatformAddressFilledIn) {
    const AssetTable table(ASSET_TABLE_DATA);
    for (std::string_view key : {std::string_view("/index.html"), MODULE_KEY, CHUNK_KEY}) {
        auto decoded = table.read_asset(key);
        ASSERT_TRUE(decoded) << key;
        EXPECT_EQ(text(*decoded), dist_file(key)) << key;
    }
    EXPECT_TRUE(text(*table.read_asset("/index.html")).starts_with("<!doctype html>"));
    const std::string module = text(*table.read_asset(MODULE_KEY));
    // The address must appear as a double-quoted string literal in the module, not just as a
    // substring.
    EXPECT_NE(module.find('"' + fallback_url() + '"'), std::string::npos);
    EXPECT_EQ(module.find("__KAVET_PLATFORM_MAIN_URL__"), std::string::npos);
    // The shell's answer to the page is the same address.
    EXPECT_EQ(shell::platform_main_url() + "?" + std::string(shell::DEVICE_QUERY), fallback_url());
}

// Three keys need one displacement pair, at one pair per five keys. The 41-key test below expects
// nine.
TEST(AssetTable, KeepsTheLayoutOfTheThreePaths) {
    const AssetMap& assets = ASSET_TABLE_DATA.assets;
    EXPECT_EQ(assets.hash_key, 0xd6a93334aeb97f8dULL);
    ASSERT_EQ(assets.displacements.size(), 1u);
    EXPECT_EQ(assets.displacements[0].d1, 0u);
    EXPECT_EQ(assets.displacements[0].d2, 0u);
    ASSERT_EQ(assets.slots.size(), 3u);
    EXPECT_EQ(assets.slots[0].key, MODULE_KEY);
    EXPECT_EQ(assets.slots[1].key, CHUNK_KEY);
    EXPECT_EQ(assets.slots[2].key, "/index.html");
}

TEST(AssetTable, KeysAreMatchedExactly) {
    const AssetTable table(ASSET_TABLE_DATA);
    // Each candidate differs from a stored key only in case, leading or trailing slash, a missing
    // last character, or emptiness. None may match, so no normalisation takes place.
    for (std::string_view key : {"index.html", "/INDEX.HTML", "/Index.html", "/index.htm", "/index.html/", "",
                                 "/", "assets/safe-area.js", "/assets/safe-area.j", "/assets/index-bx-jfkj6.js"})
        EXPECT_FALSE(table.read_asset(key)) << key;
}

TEST(AssetTable, ADamagedStreamGivesNothing) {
    // The same layout over cut-short copies of the stored streams.
    std::vector<std::vector<uint8_t>> copies;
    std::vector<PerfectHashEntry<std::span<const uint8_t>>> slots;
    // All copies are made before any span is taken, so no later growth of the vector can move
    // their bytes.
    for (const auto& slot : ASSET_TABLE_DATA.assets.slots) copies.emplace_back(slot.value.begin(), slot.value.end());
    for (size_t keep : {size_t{1}, size_t{0}, size_t{2}}) {  // cut: one byte short, empty, half
        slots.clear();
        for (size_t i = 0; i < copies.size(); ++i) {
            // keep is a selector, not a byte count: 1 drops the last byte, 0 empties the stream, 2
            // keeps the first half. A 100-byte stream becomes 99, 0 or 50 bytes.
            const size_t size = keep == 1 ? copies[i].size() - 1 : keep == 0 ? 0 : copies[i].size() / 2;
            slots.push_back({ASSET_TABLE_DATA.assets.slots[i].key, std::span<const uint8_t>(copies[i]).first(size)});
        }
        // The copy keeps the hash key and displacements, so each key still reaches its own slot,
        // now with the cut bytes.
        AssetTableData data = ASSET_TABLE_DATA;
        data.assets.slots = slots;
        const AssetTable table(data);
        // A damaged stream must read as absent rather than as partial output.
        for (const auto& slot : slots) EXPECT_FALSE(table.read_asset(slot.key)) << slot.key << " cut " << keep;
    }
}

TEST(AssetTable, ListsTheStoredStreamsInSlotOrder) {
    const AssetTable table(ASSET_TABLE_DATA);
    const auto listed = table.list_assets();
    ASSERT_EQ(listed.size(), 3u);
    for (size_t i = 0; i < listed.size(); ++i) {
        const auto& [key, stored] = listed[i];
        EXPECT_EQ(key, ASSET_TABLE_DATA.assets.slots[i].key);
        // The static bytes themselves, not a copy: one Brotli stream with a 22-bit window.
        EXPECT_EQ(stored.data(), ASSET_TABLE_DATA.assets.slots[i].value.data());
        EXPECT_EQ(stored.size(), ASSET_TABLE_DATA.assets.slots[i].value.size());
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(stored[0], 0x1B) << key;
        // read_asset equals a plain Brotli decode of the stored stream. The platform address
        // filled in by the first test is therefore already inside the stored bytes.
        EXPECT_EQ(support::brotli_decode(stored), table.read_asset(key)) << key;
        // Each stored stream is smaller than the text it decodes to.
        EXPECT_LT(stored.size(), table.read_asset(key)->size()) << key;
    }
}

TEST(AssetTable, HashesTheTwoScriptsModuleScriptFirst) {
    // libsodium must be initialised before policy_hash calls crypto_hash_sha256; it returns 0 or 1
    // on success and -1 on failure.
    ASSERT_GE(sodium_init(), 0);
    const AssetTable table(ASSET_TABLE_DATA);
    const std::string expected[] = {policy_hash(*table.read_asset(MODULE_KEY)),
                                    policy_hash(*table.read_asset(CHUNK_KEY))};
    // An unknown page and the empty name get the same two hashes as the start page.
    for (std::string_view page : {"/index.html", "/other.html", ""}) {
        const auto hashes = table.hashes_for_page(page);
        ASSERT_EQ(hashes.size(), 2u) << page;
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(hashes[i].kind, framework::ScriptHash::Kind::Script);
            EXPECT_EQ(hashes[i].source, expected[i]);
            // A 32-byte digest is 44 base64 characters: 8 for "'sha256-" + 44 + 1 closing quote =
            // 53.
            EXPECT_EQ(hashes[i].source.size(), 53u);
        }
    }
}

TEST(AssetTable, PageHashesAreEmpty) {
    const PageHashMap& pages = ASSET_TABLE_DATA.page_hashes;
    EXPECT_EQ(pages.hash_key, 0xb33780d1db3dcb27ULL);
    EXPECT_TRUE(pages.displacements.empty());
    EXPECT_TRUE(pages.slots.empty());
    // With no slots, any key finds nothing, including real asset paths.
    for (std::string_view key : {"/index.html", "", "/assets/index-BX-JFKj6.js"}) EXPECT_EQ(pages.find(key), nullptr);
}

TEST(AssetTable, MakeAssetTableServesTheCompiledTable) {
    // The same compiled data, handed out as a pointer to an asset source.
    const auto source = make_asset_table();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->list_assets().size(), 3u);
    EXPECT_TRUE(source->read_asset("/index.html"));
}

// ---- The generator: any set of files gets a table in which every path is found ------------------

struct Generated {
    // Stays -1 until the command has run.
    int status = -1;
    std::string code;
};

// Runs gen_assets with the input folder, output file and platform host, each single-quoted for the
// shell, with stderr discarded.
Generated run_generator(const fs::path& dist) {
    const fs::path out = dist.parent_path() / "table.cpp";
    // An earlier table.cpp is removed first, so a failed run cannot leave old code to be read
    // back.
    fs::remove(out);
    const std::string command = std::string(KAVET_BINARY_DIR) + "/tools/gen_assets '" + dist.string() + "' '" +
                                out.string() + "' '" + std::string(build_config::PLATFORM_HOST) + "' 2>/dev/null";
    Generated result;
    result.status = std::system(command.c_str());
    // A run that writes no file leaves code empty.
    if (fs::exists(out)) result.code = read_text(out);
    return result;
}

class AssetGenerator : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the folder name keeps concurrent runs of the test binary apart.
        root_ = fs::temp_directory_path() / ("gen_assets_test_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "dist");
    }
    void TearDown() override { fs::remove_all(root_); }
    void add(const std::string& path, const std::string& content) {
        // The parent folders must exist before the ofstream can create the file.
        fs::create_directories((root_ / "dist" / path).parent_path());
        std::ofstream(root_ / "dist" / path) << content;
    }
    fs::path root_;
};

TEST_F(AssetGenerator, EveryPathOfALargerSetIsFoundInItsSlot) {
    std::vector<std::string> keys;
    // Forty flat pages plus one nested script gives 41 keys.
    for (int i = 0; i < 40; ++i) {
        keys.push_back("/pages/p" + std::to_string(i) + ".html");
        add(keys.back().substr(1), "<p>" + std::to_string(i) + "</p>");
    }
    keys.push_back("/a/b/c.js");
    add("a/b/c.js", "export {};");
    const Generated generated = run_generator(root_ / "dist");
    ASSERT_EQ(generated.status, 0);

    // Read the layout back from the generated code.
    std::smatch match;
    // The pattern must match the generator's exact text for the map initialiser; its one capture
    // is the hash key in hex.
    ASSERT_TRUE(std::regex_search(generated.code, match, std::regex(R"(\{DISPLACEMENTS, SLOTS, (0x[0-9a-f]+)ULL\})")));
    const uint64_t hash_key = std::stoull(match[1], nullptr, 16);
    std::vector<Displacement> displacements;
    // Every "{Nu, Nu}" in the code counts as a displacement pair.
    const std::regex pair(R"(\{(\d+)u, (\d+)u\})");
    for (std::sregex_iterator it(generated.code.begin(), generated.code.end(), pair), end; it != end; ++it)
        displacements.push_back({static_cast<uint32_t>(std::stoul((*it)[1])), static_cast<uint32_t>(std::stoul((*it)[2]))});
    std::vector<std::string> slot_keys;
    // Slot keys are taken in emitted order, so a key's position in slot_keys is its slot index.
    const std::regex slot(R"re(\{"([^"]+)", std::span)re");
    for (std::sregex_iterator it(generated.code.begin(), generated.code.end(), slot), end; it != end; ++it)
        slot_keys.push_back((*it)[1]);
    // 41 keys at five a pair round up to nine pairs.
    EXPECT_EQ(displacements.size(), 9u);  // five keys a pair
    ASSERT_EQ(slot_keys.size(), keys.size());

    std::vector<PerfectHashEntry<size_t>> slots;
    for (size_t i = 0; i < slot_keys.size(); ++i) slots.push_back({slot_keys[i], i});
    // Each slot's value is its own index, so a lookup shows which slot the key reached.
    const PerfectHashMap<size_t> map{displacements, slots, hash_key};
    for (const std::string& key : keys) {
        const size_t* found = map.find(key);
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(slot_keys[*found], key);
    }
    // A path outside the set finds nothing.
    EXPECT_EQ(map.find("/pages/p40.html"), nullptr);
    // One script, one hash.
    const size_t first_hash = generated.code.find("'sha256-");
    EXPECT_NE(first_hash, std::string::npos);
    // Only the one .js file gets a hash; the forty HTML pages add none.
    EXPECT_EQ(generated.code.find("'sha256-", first_hash + 1), std::string::npos);
}

TEST_F(AssetGenerator, AnEmptyFolderGivesAnEmptyTableAndAMissingOneNoFile) {
    const Generated empty = run_generator(root_ / "dist");
    ASSERT_EQ(empty.status, 0);
    // With no files, the displacements and slots are empty, but the same hash key as the compiled
    // table is still written.
    EXPECT_NE(empty.code.find("{{}, {}, 0xd6a93334aeb97f8dULL}"), std::string::npos);
    // With no scripts, no script-hash array is emitted.
    EXPECT_EQ(empty.code.find("SCRIPT_HASHES"), std::string::npos);

    const Generated missing = run_generator(root_ / "no-such-folder");
    // A missing input folder gives a nonzero status and writes no file.
    EXPECT_NE(missing.status, 0);
    EXPECT_TRUE(missing.code.empty());
}

}  // namespace
}  // namespace kavet::context
