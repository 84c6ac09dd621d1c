// The application's resource table and the "resources" facility. Objects that pages create (images,
// menus and their items, updates and downloaded packages) live in the table under numeric ids; an id
// is never handed out twice within a run. `close` drops the table's hold on an object: whatever still
// uses it (a menu holding an item, say) keeps it alive. Safe to use from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "framework/plugin.hpp"

namespace kavet::framework {

using ResourceId = uint32_t;

class Resource {
public:
    virtual ~Resource() = default;
};

class ResourceTable {
public:
    ResourceId add(std::shared_ptr<Resource> resource);
    // The object under `rid` if it is open and a T; else the page's error text.
    template <class T>
    std::expected<std::shared_ptr<T>, std::string> get(ResourceId rid) const {
        std::shared_ptr<Resource> found = find(rid);
        if (!found) return std::unexpected(not_open(rid));
        auto typed = std::dynamic_pointer_cast<T>(found);
        if (!typed) return std::unexpected("resource id " + std::to_string(rid) + " is not " + T::KIND_TEXT);
        return typed;
    }
    // True when `rid` was open and now is closed.
    bool close(ResourceId rid);
    bool contains(ResourceId rid) const { return find(rid) != nullptr; }
    // The id under which exactly `resource` is open, adding it again under a new id when it is not.
    ResourceId id_of(const std::shared_ptr<Resource>& resource, ResourceId hint);

    static std::string not_open(ResourceId rid);

private:
    std::shared_ptr<Resource> find(ResourceId rid) const;

    mutable std::mutex mutex_;
    std::map<ResourceId, std::shared_ptr<Resource>> open_;
    ResourceId last_ = 0;
};

inline constexpr std::string_view RESOURCES_FACILITY = "resources";

// Commands: close { rid }.
std::unique_ptr<Plugin> make_resources_facility();

// The table of the application's resources facility; null when none is registered.
ResourceTable* resource_table(const AppHandle& app);

}  // namespace kavet::framework
