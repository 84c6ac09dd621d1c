/*
 * Checks the compiled-in application context. One build must hold the expected window, plugin,
 * package, icon, asset and page-script records, and two builds must agree in content. A bad
 * development address or version text must end the process with status 101 and the panic report. A
 * host with a port and a version with pre-release and build parts must still parse.
 */
#include <gtest/gtest.h>

#include "context/app_context.hpp"

namespace kavet::context {
namespace {

TEST(AppContext, HoldsTheCompiledInRecord) {
    // Called here without a builder; the death test below passes one that feeds in its own texts.
    const framework::AppContext context = build_context_on_thread();
    ASSERT_EQ(context.settings.app.windows.size(), 1u);
    EXPECT_EQ(context.settings.app.windows[0].label, "main");
    ASSERT_EQ(context.settings.plugins.size(), 1u);
    EXPECT_TRUE(context.settings.plugins.contains("updater"));
    EXPECT_TRUE(context.settings.build.dev_url.has_value());
    EXPECT_EQ(context.package.name, "Kavet");
    EXPECT_EQ(context.package.name, *context.settings.product_name);
    EXPECT_NE(context.package.name.data(), context.settings.product_name->data());  // a copy of its own
    EXPECT_EQ(context.package.version.to_string(), "1.0.7");
    EXPECT_FALSE(context.reserved_bytes.has_value());
    ASSERT_TRUE(context.default_window_icon.has_value());
    // One 32 by 32 image at 4 bytes per RGBA pixel: 32 * 32 * 4 = 4096 bytes.
    EXPECT_EQ(context.default_window_icon->pixels.size(), 32u * 32u * 4u);
    ASSERT_TRUE(context.asset_source);
    EXPECT_TRUE(context.asset_source->read_asset("/index.html").has_value());
    ASSERT_TRUE(context.page_api_scripts.has_value());
    EXPECT_EQ(context.page_api_scripts->size(), 4u);
}

TEST(AppContext, TwoBuildsHaveEqualContent) {
    const auto a = build_app_context();
    const auto b = build_app_context();
    // Each build makes its own objects, so the records are compared by content, and the asset
    // sources only by how many assets they list.
    EXPECT_EQ(a.settings.app.windows, b.settings.app.windows);
    EXPECT_EQ(a.settings.plugins, b.settings.plugins);
    EXPECT_EQ(a.settings.build.dev_url, b.settings.build.dev_url);
    EXPECT_EQ(a.package.version, b.package.version);
    EXPECT_EQ(a.asset_source->list_assets().size(), b.asset_source->list_assets().size());
}

// Pairs the texts to build from with a fragment that must open the failing thread's report.
struct BadText {
    ContextTexts texts;
    const char* report;  // what the building thread's panic report names
};

TEST(AppContextDeathTest, AFailingStepEndsTheStartWithStatus101AndOneLine) {
    // The "threadsafe" style makes gtest re-run the test binary for each death check instead of
    // only forking, so the child starts with a single thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const BadText cases[] = {
        {{"./relative/path", std::nullopt}, "RelativeUrlWithoutBase"},
        {{"127.0.0.1:1420", std::nullopt}, "RelativeUrlWithoutBase"},
        {{"http://localhost:65536/", std::nullopt}, "InvalidPort"},
        {{"http://localhost:1420/", "1.0"}, "unexpected end of input"},
        {{"http://localhost:1420/", "01.0.7"}, "leading zero"},
        {{"http://localhost:1420/", "v1.0.7"}, "unexpected character 'v'"},
        {{"http://localhost:1420/", " 1.0.7"}, "unexpected character ' '"},
    };
    for (const auto& c : cases) {
        // The report fragment, the rest of its line, any further lines, then the fixed closing
        // line must all appear in order.
        const std::string expected = std::string(c.report) +
                                     "[^\n]*\n(.|\n)*the generated application context panicked during its creation\n";
        // The streamed dev_url names the case that failed.
        EXPECT_EXIT((void)build_context_on_thread([&] { return build_app_context(c.texts); }),
                    testing::ExitedWithCode(101), expected)
            << c.texts.dev_url;
    }
}

TEST(AppContext, AHostWithAPortParsesAsAnAddressOfThatSchemeAndAVersionWithPreReleaseAndBuildReads) {
    const auto context = build_app_context({"localhost:1420", "1.0.7-beta.1+build.5"});
    EXPECT_EQ(context.settings.build.dev_url->scheme(), "localhost");
    EXPECT_EQ(context.package.version.to_string(), "1.0.7-beta.1+build.5");
}

}  // namespace
}  // namespace kavet::context
