// The embedded start page: its files as Brotli streams in a perfect-hash map compiled into the program
// (generated from dist/ at build time), served through the framework's AssetSource interface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "framework/assets.hpp"
#include "support/siphash.hpp"

namespace kavet::context {

struct Displacement {
    uint32_t d1 = 0;
    uint32_t d2 = 0;
};

template <class V>
struct PerfectHashEntry {
    std::string_view key;
    V value;
};

// The three numbers a key's SipHash-1-3 gives the map: the bucket selector and the two slot functions.
struct PerfectHashes {
    uint32_t g = 0;
    uint32_t f1 = 0;
    uint32_t f2 = 0;

    static PerfectHashes of(uint64_t hash_key, std::string_view key) {
        const support::SipHash128 h = support::siphash13_128(0, hash_key, key);
        return {static_cast<uint32_t>(h.w1 >> 32), static_cast<uint32_t>(h.w1), static_cast<uint32_t>(h.w2)};
    }
    // The slot before reduction: d1 * f1 + d2 + f2 in wrapping 32-bit arithmetic.
    uint32_t displace(Displacement d) const { return d.d1 * f1 + d.d2 + f2; }
};

// A map whose layout was fixed at build time: one hash, one displacement pair, one comparison per lookup.
template <class V>
struct PerfectHashMap {
    std::span<const Displacement> displacements;
    std::span<const PerfectHashEntry<V>> slots;
    uint64_t hash_key = 0;  // the second SipHash key word; the first is 0

    const V* find(std::string_view key) const {
        if (displacements.empty() || slots.empty()) return nullptr;  // absent, without hashing
        const PerfectHashes h = PerfectHashes::of(hash_key, key);
        const Displacement d = displacements[h.g % displacements.size()];
        const PerfectHashEntry<V>& entry = slots[h.displace(d) % slots.size()];
        return entry.key == key ? &entry.value : nullptr;
    }
};

using AssetMap = PerfectHashMap<std::span<const uint8_t>>;
using PageHashMap = PerfectHashMap<std::span<const framework::ScriptHash>>;

// What the generator writes: the stored files, the hashes of every script, the per-page hashes.
struct AssetTableData {
    AssetMap assets;
    std::span<const framework::ScriptHash> script_hashes;
    PageHashMap page_hashes;
};
extern const AssetTableData ASSET_TABLE_DATA;

class AssetTable final : public framework::AssetSource {
public:
    explicit AssetTable(const AssetTableData& data) : data_(data) {}

    void on_setup(framework::AppHandle&) override {}
    // Decodes the stored stream afresh on every call; nothing for a missing key or a damaged stream.
    std::optional<std::vector<uint8_t>> read_asset(std::string_view key) const override;
    std::vector<std::pair<std::string_view, std::span<const uint8_t>>> list_assets() const override;
    // Every script hash, then those stored for the page.
    std::vector<framework::ScriptHash> hashes_for_page(std::string_view page_key) const override;

    const AssetTableData& data() const { return data_; }

private:
    AssetTableData data_;
};

// The program's table, for the context builder.
std::unique_ptr<framework::AssetSource> make_asset_table();

}  // namespace kavet::context
