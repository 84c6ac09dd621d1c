// The updater's page commands on the in-memory backend against a loopback release server: check with
// the page's options, download with progress through the page's callback, install through the
// installer hand-over, and failures answered with the error's text.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "framework/fake/facility_calls.hpp"
#include "framework/page_callback.hpp"
#include "install_zips.hpp"
#include "plugins/updater/updater_plugin.hpp"
#include "support/base64.hpp"
#include "test_server.hpp"
#include "verify_signer.hpp"

namespace kavet::plugins::updater {
namespace {

using namespace std::chrono_literals;
using framework::fake::call_facility;
using framework::fake::FakeApp;
using nlohmann::json;
using test_support::TestServer;
using fixtures::Bytes;
using fixtures::ScratchDir;
using fixtures::Signer;

// Gives a package that starts with 'M','Z' and then 200000 bytes of i * 7 cut to eight bits,
// 200002 bytes in all; the download test sums Progress chunks to this size and the install test
// compares the launched file with it byte for byte.
Bytes exe_package() {
    Bytes bytes{'M', 'Z'};
    for (size_t i = 0; i < 200000; ++i) bytes.push_back(uint8_t(i * 7));
    return bytes;
}

class PageCommands : public ::testing::Test {
protected:
    // Built once for the suite, in an order that matters: the http overrides go in first so the
    // client trusts the test CA with a 5s limit, and the package server must exist before any
    // manifest() call, since manifest reads its URL. good is the signer's signature of the real
    // package, while other signs a different three-byte body, so /bad-signature.json points at the
    // real package with a signature that does not match it.
    static void SetUpTestSuite() {
        http::set_test_overrides({test_support::test_ca().ca_pem().string(), {}, 5s});
        scratch_ = new ScratchDir();
        signer_ = new Signer(scratch_->path());
        package_ = new Bytes(exe_package());
        const std::string good = signer_->sign(*package_);
        const std::string other = signer_->sign(Bytes{'M', 'Z', 1});
        package_server_ = new TestServer(json{{"/package", {{"body_base64", support::base64_encode(*package_)}}}});
        // Four manifests: 1.0.8 signed correctly, 1.0.8 with the mismatched signature, an older
        // 1.0.6, and 1.0.8 listed only under the platform key custom-key.
        server_ = new TestServer(json{
            {"/good.json", {{"body", manifest("1.0.8", "/package", good).dump()}}},
            {"/bad-signature.json", {{"body", manifest("1.0.8", "/package", other).dump()}}},
            {"/old.json", {{"body", manifest("1.0.6", "/package", good).dump()}}},
            {"/custom.json", {{"body", manifest("1.0.8", "/package", good, "custom-key").dump()}}},
        });
    }
    // Deletes in the reverse order of creation, then resets the http overrides to empty.
    static void TearDownTestSuite() {
        delete server_;
        delete package_server_;
        delete package_;
        delete signer_;
        delete scratch_;
        http::set_test_overrides({});
    }

    // The manifest holds one platform entry under key; the default linux-x86_64 is the key the
    // updater looks up when check gets no target, as the custom.json case shows.
    static json manifest(const char* version, const char* path, const std::string& signature,
                         const std::string& key = "linux-x86_64") {
        return {{"version", version},
                {"notes", "release notes"},
                {"pub_date", "2026-01-31T10:00:00Z"},
                {"platforms", {{key, {{"url", package_server_->url(path)}, {"signature", signature}}}}}};
    }

    // An application whose updater asks `manifest_path` of the server.
    void start(const char* manifest_path) {
        // The pubkey comes from the same signer that signed the manifests, so the good signature
        // verifies and the other does not.
        auto context = framework::fake::test_context();
        context.settings.plugins["updater"] = {{"endpoints", {server_->url(manifest_path)}},
                                               {"pubkey", signer_->pubkey_base64()}};
        auto updater = std::make_unique<UpdaterPlugin>();
        // The hand-over replaces launching and exiting: the first callable records the installer
        // file and its arguments, the second the exit status, and the third argument is ignored;
        // launched_ and exit_status_ stay empty unless the updater calls them.
        updater->set_hand_over({[this](const auto& file, const auto& args, const auto&) {
                                    launched_ = file;
                                    launch_args_ = args;
                                },
                                [this](int status) { exit_status_ = status; }});
        framework::Builder builder;
        builder.register_plugin(std::move(updater));
        // app_ is optional so a test can reset it and start another application with a different
        // manifest.
        app_.emplace(std::move(context), std::move(builder));
    }

    // Calls a command of the updater facility; ok tells success and value holds either the result
    // or the error text.
    framework::fake::CallAnswer call(std::string command, json args) {
        return call_facility(*app_, "updater", std::move(command), std::move(args));
    }
    // The progress messages the page's callback 42 received, in order.
    std::vector<json> progress() {
        app_->on_main([] {});
        std::vector<json> out;
        // Picks scripts ending in runCallback(42, ...); and parses the captured text as JSON, so
        // runCallback(42, {"event":"Finished"}); yields {"event":"Finished"}; deliveries to other
        // callbacks are skipped.
        const std::regex delivery(R"(runCallback\(42, (.*)\);$)");
        const std::vector<std::string> scripts = app_->backend().window("main")->scripts;
        for (const auto& script : scripts) {
            std::smatch m;
            if (std::regex_search(script, m, delivery)) out.push_back(json::parse(m[1].str()));
        }
        return out;
    }

    // Suite-wide objects, created in SetUpTestSuite and deleted in TearDownTestSuite; the members
    // after them are fresh for each test.
    static inline ScratchDir* scratch_ = nullptr;
    static inline Signer* signer_ = nullptr;
    static inline Bytes* package_ = nullptr;
    static inline TestServer* package_server_ = nullptr;
    static inline TestServer* server_ = nullptr;
    std::optional<FakeApp> app_;
    std::optional<std::filesystem::path> launched_;
    std::vector<std::string> launch_args_;
    std::optional<int> exit_status_;
};

TEST_F(PageCommands, CheckFindsTheNewerReleaseAndDownloadReportsProgressThatAddsUp) {
    start("/good.json");
    auto checked = call("check", json::object());
    ASSERT_TRUE(checked.ok) << checked.value;
    const json& update = checked.value;
    EXPECT_EQ(update["available"], true);
    // currentVersion comes from the test context; 1.0.8 is above 1.0.7, so the release counts as
    // available.
    EXPECT_EQ(update["currentVersion"], "1.0.7");
    EXPECT_EQ(update["version"], "1.0.8");
    EXPECT_EQ(update["date"], "2026-01-31T10:00:00Z");
    EXPECT_EQ(update["body"], "release notes");
    EXPECT_EQ(update["rawJson"]["version"], "1.0.8");
    // rid is the resource id that download and install take to name this update.
    ASSERT_TRUE(update["rid"].is_number_unsigned());

    // onEvent 42 names the page callback whose deliveries progress() collects.
    auto downloaded = call("download", {{"rid", update["rid"]}, {"onEvent", 42}});
    ASSERT_TRUE(downloaded.ok) << downloaded.value;
    auto events = progress();
    // At least Started, one Progress and Finished.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), (json{{"event", "Started"}, {"data", {{"contentLength", package_->size()}}}}));
    EXPECT_EQ(events.back(), (json{{"event", "Finished"}}));
    uint64_t sum = 0;
    // Every event between the first and the last must be Progress, and their chunkLength values
    // must add up to the 200002 bytes that Started announced.
    for (size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i]["event"], "Progress");
        sum += events[i]["data"]["chunkLength"].get<uint64_t>();
    }
    EXPECT_EQ(sum, package_->size());

    // install takes the update's rid and the id the download answered with.
    auto installed = call("install", {{"updateRid", update["rid"]}, {"bytesRid", downloaded.value}});
    ASSERT_TRUE(installed.ok) << installed.value;
    EXPECT_EQ(exit_status_, 0);
    ASSERT_TRUE(launched_);
    EXPECT_EQ(fixtures::read_file(*launched_), *package_);
    // With the default passive mode the recorded arguments begin with /P, the first word
    // nsis_arguments gives for Passive.
    EXPECT_EQ(launch_args_.front(), "/P");
}

TEST_F(PageCommands, ABadSignatureFailsTheCallWithTheVerificationError) {
    start("/bad-signature.json");
    // check succeeds here, so the signature is not tested when checking.
    auto checked = call("check", json::object());
    ASSERT_TRUE(checked.ok) << checked.value;
    // download and download_and_install must both fail with the verifier's text and launch
    // nothing.
    for (const char* command : {"download", "download_and_install"}) {
        auto answer = call(command, {{"rid", checked.value["rid"]}, {"onEvent", 42}});
        EXPECT_FALSE(answer.ok) << command;
        EXPECT_EQ(answer.value, "The signature verification failed") << command;
    }
    EXPECT_FALSE(launched_);
    EXPECT_EQ(progress().back(), (json{{"event", "Finished"}})) << "the body arrived before it was checked";
}

TEST_F(PageCommands, CheckOptionsDecideWhatCountsAsAnUpdate) {
    start("/old.json");
    // With no options an older release answers null, not an error.
    EXPECT_EQ(call("check", json::object()).value, nullptr) << "an older release is no update";
    // allowDowngrades turns the same 1.0.6 release into an update.
    auto downgrade = call("check", {{"allowDowngrades", true}});
    ASSERT_TRUE(downgrade.ok) << downgrade.value;
    EXPECT_EQ(downgrade.value["version"], "1.0.6");
    auto headers = call("check", {{"headers", {{"X-Test", "yes"}}}, {"timeout", 5000}});
    ASSERT_TRUE(headers.ok) << headers.value;
    // The request log holds the header name in lower case, so the sent X-Test is looked up as
    // x-test.
    EXPECT_EQ(server_->requests().back()["headers"]["x-test"], "yes");

    // The first application is destroyed before the second is started with custom.json.
    app_.reset();
    start("/custom.json");
    auto missing = call("check", json::object());
    EXPECT_FALSE(missing.ok);
    // Without target the updater looks for linux-x86_64, which custom.json lacks; target
    // custom-key selects the entry it has.
    EXPECT_EQ(missing.value, "the platform `linux-x86_64` was not found on the response `platforms` object");
    auto custom = call("check", {{"target", "custom-key"}});
    ASSERT_TRUE(custom.ok) << custom.value;
    EXPECT_EQ(custom.value["version"], "1.0.8");
}

TEST_F(PageCommands, BadArgumentsAndClosedIdsAreRefused) {
    start("/good.json");
    struct Case {
        const char* command;
        json args;
        const char* error;
    } cases[] = {
        {"check", {{"timeout", "soon"}}, "invalid argument `timeout`"},
        {"check", {{"headers", {{"X", 1}}}}, "invalid argument `headers`"},
        {"check", {{"allowDowngrades", "yes"}}, "invalid argument `allowDowngrades`"},
        {"download", {{"rid", 99999}}, "resource id 99999 is invalid"},
        {"download", json::object(), "invalid argument `rid`"},
        {"install", {{"updateRid", 99999}, {"bytesRid", 1}}, "resource id 99999 is invalid"},
    };
    // Each expected error is matched as a substring of the answer; 99999 is answered as an invalid
    // id, and the install case reports updateRid's id.
    for (const auto& c : cases) {
        auto answer = call(c.command, c.args);
        ASSERT_FALSE(answer.ok) << c.command << " " << c.args;
        EXPECT_NE(answer.value.get<std::string>().find(c.error), std::string::npos) << answer.value;
    }
    auto checked = call("check", json::object());
    ASSERT_TRUE(checked.ok);
    // A check rid is an update, not a downloaded package, so giving it as bytesRid is refused with
    // its own text.
    auto wrong_kind = call("install", {{"updateRid", checked.value["rid"]}, {"bytesRid", checked.value["rid"]}});
    EXPECT_EQ(wrong_kind.value, "resource id " + checked.value["rid"].dump() + " is not a downloaded update package");
    // Closing the rid through the resources facility makes it unusable for download.
    ASSERT_TRUE(call_facility(*app_, "resources", "close", {{"rid", checked.value["rid"]}}).ok);
    EXPECT_FALSE(call("download", {{"rid", checked.value["rid"]}}).ok);
    // An unknown command fails too.
    EXPECT_FALSE(call("nothing", json::object()).ok);
}

}  // namespace
}  // namespace kavet::plugins::updater
