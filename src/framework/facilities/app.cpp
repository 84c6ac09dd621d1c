// The "app" facility: the package's name and version, the identifier, the framework's version and the
// installer kind the program file carries.
#include "framework/facilities/command_facility.hpp"
#include "framework/facilities/facilities.hpp"

namespace kavet::framework {

namespace {

class AppFacility : public CommandFacility {
public:
    AppFacility() : CommandFacility("app") {
        set_commands({
            {"name", [this](Invoke& call) { call.resolve(app().context().package.name); }},
            {"version", [this](Invoke& call) { call.resolve(app().package_version()); }},
            {"identifier", [this](Invoke& call) { call.resolve(app().context().settings.identifier); }},
            {"framework_version", [](Invoke& call) { call.resolve(FRAMEWORK_VERSION); }},
            // None on builds that no installer build has marked: the answer is null.
            {"bundle_type", [](Invoke& call) {
                 auto kind = bundle_type();
                 call.resolve(kind ? nlohmann::json(*kind) : nlohmann::json());
             }},
        });
    }
};

}  // namespace

std::unique_ptr<Plugin> make_app_facility() { return std::make_unique<AppFacility>(); }

}  // namespace kavet::framework
