// The installer kind that the build writes into this test program's data section after linking (as
// it does for kavet.exe), read back by the app facility through the framework's command dispatch.
#include <gtest/gtest.h>

#include "framework/facilities/facilities.hpp"
#include "framework/fake/fake_app.hpp"

namespace kavet::framework {
namespace {

TEST(BundleType, TheMarkedProgramAnswersNsisThroughTheAppFacility) {
    auto context = fake::test_context();
    PermissionGrants grants;
    CommandGrant grant;
    grant.windows.push_back(*WildcardPattern::compile("main"));
    grants.allowed["plugin:app|bundle_type"].push_back(std::move(grant));
    context.permissions = PermissionAuthority(std::move(grants));
    Builder builder;
    const std::string key = builder.invoke_key();
    fake::FakeApp app(std::move(context), std::move(builder));
    ASSERT_TRUE(app.built());

    const auto message = nlohmann::json{{"cmd", "plugin:app|bundle_type"}, {"args", nlohmann::json::object()},
                                        {"key", key}}.dump();
    std::optional<std::pair<bool, std::string>> answer;
    app.on_main([&] { answer = app.backend().invoke("main", "kavet://localhost/index.html", message); });
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::pair(true, std::string(R"("nsis")")));
    EXPECT_EQ(bundle_type(), "nsis");
}

}  // namespace
}  // namespace kavet::framework
