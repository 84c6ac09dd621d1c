/*
 * Keeps the map from id to object behind the resource table and offers its close command as the
 * "resources" plugin. Ids come from a counter that only rises, so a closed id is not reused. Each
 * table operation holds the mutex. resource_table finds the table through the plugin registered
 * under RESOURCES_FACILITY.
 */
#include "framework/facilities/resources.hpp"

#include "framework/app.hpp"
#include "framework/facilities/args.hpp"

namespace kavet::framework {

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
    std::lock_guard lock(mutex_);
    // Ids run out only after four billion resources in one run; an exhausted table is a fault.
    if (last_ == UINT32_MAX) throw std::length_error("the resource table has handed out every id");
    // Pre-increment makes the first id 1, so 0 never names a resource.
    open_.emplace(++last_, std::move(resource));
    return last_;
}

bool ResourceTable::close(ResourceId rid) {
    // If a destructor reached back into this table while the lock was held, it would deadlock on
    // the non-recursive mutex.
    std::shared_ptr<Resource> dropped;  // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    auto it = open_.find(rid);
    if (it == open_.end()) return false;
    dropped = std::move(it->second);
    open_.erase(it);
    return true;
}

// Returns hint only while it still maps to this exact pointer; otherwise the object is added again
// under a fresh id. The lock is released before add, which takes it itself.
ResourceId ResourceTable::id_of(const std::shared_ptr<Resource>& resource, ResourceId hint) {
    {
        std::lock_guard lock(mutex_);
        auto it = open_.find(hint);
        if (it != open_.end() && it->second == resource) return hint;
    }
    return add(resource);
}

std::shared_ptr<Resource> ResourceTable::find(ResourceId rid) const {
    std::lock_guard lock(mutex_);
    auto it = open_.find(rid);
    return it == open_.end() ? nullptr : it->second;
}

std::string ResourceTable::not_open(ResourceId rid) {
    return "resource id " + std::to_string(rid) + " is invalid: it was never made or has been closed";
}

namespace {

class ResourcesFacility : public Plugin {
public:
    std::string_view name() const override { return RESOURCES_FACILITY; }
    std::expected<void, std::string> initialize(AppHandle&, const nlohmann::ordered_json*) override { return {}; }

    bool handle_command(Invoke& call) override {
        if (call.command() != "close") return false;
        // The bound of UINT32_MAX keeps the cast to ResourceId from truncating.
        auto rid = args::unsigned_number(call.args(), "rid", UINT32_MAX);
        if (!rid) return call.reject(rid.error()), true;
        if (!table.close(static_cast<ResourceId>(*rid))) return call.reject(ResourceTable::not_open(*rid)), true;
        call.resolve(nullptr);
        return true;
    }

    ResourceTable table;
};

}  // namespace

std::unique_ptr<Plugin> make_resources_facility() { return std::make_unique<ResourcesFacility>(); }

ResourceTable* resource_table(const AppHandle& app) {
    // dynamic_cast also gives null when some other plugin is registered under this name.
    auto* facility = dynamic_cast<ResourcesFacility*>(app.plugin(RESOURCES_FACILITY));
    return facility ? &facility->table : nullptr;
}

}  // namespace kavet::framework
