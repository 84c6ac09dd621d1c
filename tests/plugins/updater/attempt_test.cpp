// Building an update attempt: its three failures, in their order, and what it carries.
#include <gtest/gtest.h>

#include "plugins/updater/attempt.hpp"

namespace kavet::plugins::updater {
namespace {

// Fills AttemptInputs in order: settings, package name, running version, process arguments, the
// executable path or its error, and an empty before_exit hook. Every endpoint text must parse,
// since the parse result is dereferenced.
AttemptInputs inputs(std::vector<std::string> endpoints,
                     std::expected<std::filesystem::path, std::error_code> executable) {
    UpdaterSettings settings;
    for (const auto& e : endpoints) settings.endpoints.push_back(*support::Url::parse(e));
    settings.pubkey = "a2V5";
    settings.windows = WindowsUpdaterSettings{InstallMode::Quiet, {"/S"}};
    return {std::move(settings), "Kavet", *support::Version::parse("1.0.7"), {"/opt/kavet/kavet", "--x"},
            std::move(executable), {}};
}

TEST(UpdateAttempt, CarriesTheSettingsThePackageAndTheProcess) {
    int cleaned = 0;
    auto in = inputs({"https://h/a.json", "https://h/b.json"}, std::filesystem::path("/opt/kavet/kavet"));
    in.before_exit = [&] { ++cleaned; };
    auto attempt = build_update_attempt(std::move(in));
    ASSERT_TRUE(attempt) << attempt.error().message();
    EXPECT_EQ(attempt->package_name, "Kavet");
    EXPECT_EQ(attempt->package_version.to_string(), "1.0.7");
    ASSERT_EQ(attempt->endpoints.size(), 2u);
    EXPECT_EQ(attempt->endpoints[1].href(), "https://h/b.json");
    EXPECT_EQ(attempt->settings.pubkey, "a2V5");
    EXPECT_EQ(attempt->settings.install_mode(), InstallMode::Quiet);
    // These target and arch expectations hold on a Linux x86_64 build; platform_key joins the two
    // with a hyphen.
    EXPECT_EQ(attempt->target, "linux");
    EXPECT_EQ(attempt->arch, "x86_64");
    EXPECT_EQ(attempt->platform_key().to_string(), "linux-x86_64");
    EXPECT_TRUE(attempt->headers.empty());
    EXPECT_FALSE(attempt->timeout);
    EXPECT_FALSE(attempt->proxy);
    EXPECT_EQ(attempt->args, (std::vector<std::string>{"/opt/kavet/kavet", "--x"}));
    // The install folder is the parent of the executable path /opt/kavet/kavet.
    EXPECT_EQ(attempt->install_dir, "/opt/kavet");
    // The hook given as before_exit is carried into the attempt; calling it here runs it exactly
    // once.
    attempt->before_exit();
    EXPECT_EQ(cleaned, 1);
}

TEST(UpdateAttempt, FailsInTheOrderEmptyEndpointsIoExtractPath) {
    // Standard errc value; the Io row expects its message in the form "No such file or directory
    // (os error 2)".
    const auto no_exe = std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    struct Case {
        AttemptInputs in;
        UpdaterError::Kind kind;
        std::string message;
    };
    // Each row clears the failure of the row before it. No endpoints wins even without an
    // executable. With an endpoint, the missing executable gives Io. The bare file name "kavet"
    // has no parent folder, so no extract path can be found.
    Case table[] = {
        {inputs({}, no_exe), UpdaterError::Kind::EmptyEndpoints, "Updater does not have any endpoints set."},
        {inputs({"https://h/"}, no_exe), UpdaterError::Kind::Io, "No such file or directory (os error 2)"},
        {inputs({"https://h/"}, std::filesystem::path("kavet")), UpdaterError::Kind::FailedToDetermineExtractPath,
         "Failed to determine updater package extract path."},
    };
    for (auto& c : table) {
        auto attempt = build_update_attempt(std::move(c.in));
        ASSERT_FALSE(attempt);
        EXPECT_EQ(attempt.error().kind(), c.kind);
        EXPECT_EQ(attempt.error().message(), c.message);
    }
}

}  // namespace
}  // namespace kavet::plugins::updater
