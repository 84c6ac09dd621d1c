/*
 * Turns every underscore of a command name into a hyphen; all other characters stay as they are.
 */
#include "framework/permissions/manifest.hpp"

#include <algorithm>

namespace kavet::framework {

std::string permission_stem(std::string_view command) {
    std::string stem(command);
    std::ranges::replace(stem, '_', '-');
    return stem;
}

}  // namespace kavet::framework
