// The fuzz targets' application on the in-memory backend: the window "main" at the start page, this
// run's invoke key, and grants for the given commands to "main".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/fake/fake_app.hpp"

namespace kavet::fuzz {

struct FuzzApp {
    explicit FuzzApp(const std::vector<std::string>& granted) {
        framework::Builder builder;
        key = builder.invoke_key();
        builder.set_command_handler([](framework::Invoke& call) {
            if (call.command() != "get_platform_url") return false;
            call.resolve("https://app.kavet.example/main?d=1");
            return true;
        });
        framework::PermissionGrants grants;
        for (const std::string& command : granted) {
            framework::CommandGrant grant;
            grant.windows.push_back(*framework::WildcardPattern::compile("main"));
            grants.allowed[command].push_back(std::move(grant));
        }
        auto context = framework::fake::test_context();
        context.permissions = framework::PermissionAuthority(std::move(grants));
        app.emplace(std::move(context), std::move(builder));
        if (!app->built()) __builtin_trap();
    }

    // A page of "main" at `page` posts `message`; the answer, if one came.
    std::optional<std::pair<bool, std::string>> post(const std::string& page, const std::string& message) {
        std::optional<std::pair<bool, std::string>> answer;
        app->on_main([&] { answer = app->backend().invoke("main", page, message); });
        return answer;
    }

    std::string key;
    std::optional<framework::fake::FakeApp> app;
};

}  // namespace kavet::fuzz
