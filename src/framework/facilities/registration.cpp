/*
 * Collects one newly made plugin from each of the framework's facility factories, path first and
 * menu last, into a vector in that order; the caller owns every plugin.
 */
#include "framework/facilities/registration.hpp"

#include <string>

#include "framework/facilities/facilities.hpp"
#include "framework/facilities/event.hpp"
#include "framework/facilities/image.hpp"
#include "framework/facilities/menu.hpp"
#include "framework/facilities/resources.hpp"

namespace kavet::framework {

std::vector<std::unique_ptr<Plugin>> framework_facilities() {
    std::vector<std::unique_ptr<Plugin>> list;
    list.push_back(make_path_facility());
    list.push_back(make_event_facility());
    list.push_back(make_window_facility());
    list.push_back(make_webview_facility());
    list.push_back(make_app_facility());
    list.push_back(make_resources_facility());
    list.push_back(make_image_facility());
    list.push_back(make_menu_facility());
    return list;
}

}  // namespace kavet::framework
