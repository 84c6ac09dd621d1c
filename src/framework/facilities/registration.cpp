#include "framework/facilities/registration.hpp"

#include <string>

#include "framework/facilities/facilities.hpp"

namespace kavet::framework {

namespace {

// A facility that is registered under its name and offers no page command.
class NamedFacility : public Plugin {
public:
    explicit NamedFacility(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    std::expected<void, std::string> initialize(AppHandle&, const nlohmann::ordered_json*) override { return {}; }

private:
    std::string name_;
};

}  // namespace

std::vector<std::unique_ptr<Plugin>> framework_facilities() {
    std::vector<std::unique_ptr<Plugin>> list;
    list.push_back(make_path_facility());
    list.push_back(std::make_unique<NamedFacility>("event"));
    list.push_back(make_window_facility());
    list.push_back(make_webview_facility());
    list.push_back(make_app_facility());
    list.push_back(std::make_unique<NamedFacility>("resources"));
    list.push_back(std::make_unique<NamedFacility>("image"));
    list.push_back(std::make_unique<NamedFacility>("menu"));
    return list;
}

}  // namespace kavet::framework
