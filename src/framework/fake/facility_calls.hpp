// Test support: page calls made straight to a facility of an application on the in-memory backend,
// as if the page of a window had sent them past the permission check, with the answer awaited.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/fake/fake_app.hpp"

namespace kavet::framework::fake {

struct CallAnswer {
    bool ok = false;
    nlohmann::json value;  // the answer, or the refusal's text
};

// Calls `command` of `facility` from a page of `window`; waits (10 s at most) for the answer, on
// whichever thread it comes. A facility that does not know the command answers "not found".
CallAnswer call_facility(const FakeApp& app, std::string_view facility, std::string command, nlohmann::json args,
                         std::string window = "main");

}  // namespace kavet::framework::fake
