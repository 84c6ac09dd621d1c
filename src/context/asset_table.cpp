/*
 * Serves the generated asset table through AssetSource. Lookups go through the compiled-in
 * perfect-hash maps, whose find returns null for keys not stored, and only read_asset
 * decompresses.
 */
#include "context/asset_table.hpp"

#include "support/brotli.hpp"

namespace kavet::context {

std::optional<std::vector<uint8_t>> AssetTable::read_asset(std::string_view key) const {
    const std::span<const uint8_t>* stored = data_.assets.find(key);
    if (!stored) return std::nullopt;
    return support::brotli_decode(*stored);
}

std::vector<std::pair<std::string_view, std::span<const uint8_t>>> AssetTable::list_assets() const {
    std::vector<std::pair<std::string_view, std::span<const uint8_t>>> out;
    out.reserve(data_.assets.slots.size());
    // Entries come out in slot order and still Brotli-compressed; nothing is decoded here.
    for (const auto& entry : data_.assets.slots) out.emplace_back(entry.key, entry.value);
    return out;
}

std::vector<framework::ScriptHash> AssetTable::hashes_for_page(std::string_view page_key) const {
    std::vector<framework::ScriptHash> out(data_.script_hashes.begin(), data_.script_hashes.end());
    // Page hashes are appended after the global ones without removing duplicates; an unknown page
    // yields just the global list.
    if (const auto* page = data_.page_hashes.find(page_key)) out.insert(out.end(), page->begin(), page->end());
    return out;
}

std::unique_ptr<framework::AssetSource> make_asset_table() { return std::make_unique<AssetTable>(ASSET_TABLE_DATA); }

}  // namespace kavet::context
