// The release check against real loopback HTTPS servers: request addresses, how each answer is
// judged, the facility's ERROR records and the version decision.
#include <gtest/gtest.h>

#include <chrono>

#include "log_capture.hpp"
#include "plugins/updater/check.hpp"
#include "test_server.hpp"

namespace kavet::plugins::updater {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::LogCapture;
using test_support::TestServer;

// Both helpers dereference the parse result, so tests only pass texts that parse.
support::Version version(std::string_view text) { return *support::Version::parse(text); }
support::Url url(std::string_view text) { return *support::Url::parse(text); }

// A loopback address on a port from unused_port, so connecting fails and the endpoint gives a
// transport error.
std::string unreachable() { return "https://127.0.0.1:" + std::to_string(test_support::unused_port()) + "/x.json"; }

json manifest_route(const json& manifest) {
    return {{"headers", {{"Content-Type", "application/json"}}}, {"body", manifest.dump()}};
}

// Version 1.0.8 is newer than the 1.0.7 the attempts run by default. The linux-x86_64 entry is the
// one used on Linux x86_64, and the windows-x86_64 entry is used when a test sets the target to
// windows.
const json GOOD = {{"version", "1.0.8"}, {"notes", "n"}, {"pub_date", "2025-01-31T10:00:00Z"},
                   {"platforms",
                    {{"linux-x86_64", {{"url", "https://h/l.tar"}, {"signature", "bGlu"}}},
                     {"windows-x86_64", {{"url", "https://h/w.exe"}, {"signature", "d2lu"}}}}}};

class ReleaseCheck : public testing::Test {
protected:
    // Trusts the test certificate authority that the loopback servers use, with a 2 second value
    // in the third field. TearDown resets all of it, so other suites see no overrides.
    void SetUp() override { http::set_test_overrides({test_support::test_ca().ca_pem().string(), {}, 2s}); }
    void TearDown() override { http::set_test_overrides({}); }

    // Builds through build_update_attempt and dereferences the result, so callers must give at
    // least one endpoint. The executable path puts the install folder at /opt/kavet.
    static UpdateAttempt attempt(const std::vector<std::string>& endpoints, std::string_view running = "1.0.7") {
        UpdaterSettings settings;
        for (const auto& e : endpoints) settings.endpoints.push_back(url(e));
        auto built = build_update_attempt({std::move(settings), "Kavet", version(running), {"/opt/kavet/kavet", "-x"},
                                           std::filesystem::path("/opt/kavet/kavet"), {}});
        return std::move(*built);
    }

    // Only ERROR records of the updater target, captured while log_ lives, which means during the
    // current test.
    std::vector<std::string> errors() const { return log_.messages(UPDATER_LOG_TARGET, "ERROR"); }

    LogCapture log_;
};

TEST(RequestUrl, EncodesTheVersionAndReplacesThePlaceholdersInOrder) {
    // "+" becomes %2B, and control, DEL, non-ASCII and NUL bytes are percent-encoded, while space
    // and "~" stay. The second string is built with length 7 so that its trailing NUL is part of
    // it.
    EXPECT_EQ(encode_version("1.0.7+build.5"), "1.0.7%2Bbuild.5");
    EXPECT_EQ(encode_version(std::string("a\x01\x7f\x80 ~\0", 7)), "a%01%7F%80 ~%00");
    const auto v = version("1.0.7+build.5");
    // Every occurrence of a placeholder is replaced. An unknown placeholder stays, and its braces
    // come out percent-encoded.
    const std::pair<const char*, const char*> table[] = {
        {"https://h/kavet-download/latest-desktop.json", "https://h/kavet-download/latest-desktop.json"},
        {"https://h/{{target}}/{{arch}}/{{current_version}}", "https://h/windows/x86_64/1.0.7%2Bbuild.5"},
        {"https://h/u?t={{target}}&a={{arch}}&v={{current_version}}",
         "https://h/u?t=windows&a=x86_64&v=1.0.7%2Bbuild.5"},
        {"https://h/{{target}}-{{target}}?x={{arch}}{{arch}}", "https://h/windows-windows?x=x86_64x86_64"},
        {"https://h/{{unknown}}", "https://h/%7B%7Bunknown%7D%7D"},
    };
    for (const auto& [endpoint, expected] : table) {
        auto result = request_url(url(endpoint), v, "windows", "x86_64");
        ASSERT_TRUE(result) << endpoint;
        EXPECT_EQ(result->href(), expected);
    }
}

TEST_F(ReleaseCheck, AnAddressThatNoLongerParsesEndsTheCheckAtOnce) {
    TestServer server(json{{"/m", manifest_route(GOOD)}});
    auto a = attempt({"https://{{target}}.example/", server.url("/m")});
    // Changed after the build, so substituting it into the first endpoint yields a text that is no
    // URL. The UrlParse error ends the check before any request, and the second endpoint is never
    // asked.
    a.target = "not a host";
    auto result = check_for_update(a);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), UpdaterError::Kind::UrlParse);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ReleaseCheck, FindsANewerReleaseForItsPlatform) {
    TestServer server(json{{"/m", manifest_route(GOOD)}});
    auto result = check_for_update(attempt({server.url("/m")}));
    ASSERT_TRUE(result) << result.error().diag().expanded();
    ASSERT_TRUE(*result);
    const auto& update = **result;
    EXPECT_EQ(update.current_version, "1.0.7");
    EXPECT_EQ(update.version, "1.0.8");
    EXPECT_EQ(update.download_url.href(), "https://h/l.tar");
    EXPECT_EQ(update.signature, "bGlu");
    EXPECT_EQ(update.notes, "n");
    EXPECT_EQ(update.date->to_rfc3339(), "2025-01-31T10:00:00Z");
    EXPECT_EQ(update.raw_json, GOOD);
    EXPECT_EQ(update.package_name, "Kavet");
    EXPECT_EQ(update.install_dir, "/opt/kavet");
    EXPECT_EQ(update.args, (std::vector<std::string>{"/opt/kavet/kavet", "-x"}));
    EXPECT_TRUE(errors().empty());

    // Headers are looked up by their lower-case names in the server's record.
    const auto sent = server.requests().at(0)["headers"];
    EXPECT_EQ(sent["accept"], "application/json");
    EXPECT_EQ(sent["user-agent"], UPDATER_USER_AGENT);
    // The check asks for compressed answers, unlike the package download, which sends no
    // accept-encoding.
    EXPECT_EQ(sent["accept-encoding"], "gzip, br, deflate");
}

TEST_F(ReleaseCheck, AnAcceptHeaderOfTheAttemptReplacesItsOwn) {
    TestServer server(json{{"/m", manifest_route(GOOD)}});
    auto a = attempt({server.url("/m")});
    // Header names match regardless of case: "ACCEPT" replaces the default accept value, and
    // headers with other names are sent as well.
    a.headers = {{"ACCEPT", "application/vnd.kavet+json"}, {"X-Channel", "beta"}};
    ASSERT_TRUE(check_for_update(a));
    const auto sent = server.requests().at(0)["headers"];
    EXPECT_EQ(sent["accept"], "application/vnd.kavet+json");
    EXPECT_EQ(sent["x-channel"], "beta");
}

// One row: the version the manifest announces, the target set on the attempt, and whether an
// update is expected against the running 1.0.7.
struct Decision {
    const char* release;
    const char* target;
    bool update;
};

TEST_F(ReleaseCheck, DecidesByTheVersionOrderWithBuildMetadata) {
    // A pre-release such as 1.0.7-beta ranks below 1.0.7, while build metadata makes 1.0.7+2 count
    // as newer, although SemVer precedence ignores build metadata. Versions with a leading "v",
    // even two of them, still count as newer.
    const Decision table[] = {
        {"1.0.7", "linux", false},       {"1.0.7-beta", "linux", false}, {"1.0.6", "linux", false},
        {"1.0.7+2", "linux", true},      {"1.0.8-beta", "linux", true},  {"v1.0.8", "windows", true},
        {"vv1.0.8", "linux", true},      {"1.0.7", "windows", false},    {"1.0.7+2", "windows", true},
    };
    json routes;
    for (size_t i = 0; i < std::size(table); ++i) {
        json m = GOOD;
        m["version"] = table[i].release;
        // One route per row, /m0 to /m8, each a copy of GOOD with only the version changed.
        routes["/m" + std::to_string(i)] = manifest_route(m);
    }
    TestServer server(routes);
    for (size_t i = 0; i < std::size(table); ++i) {
        const auto& c = table[i];
        auto a = attempt({server.url("/m" + std::to_string(i))});
        // Set after the build, so the platform key, and with it the download URL checked below,
        // follows the row's target.
        a.target = c.target;
        auto result = check_for_update(a);
        ASSERT_TRUE(result) << c.release << ": " << result.error().message();
        ASSERT_EQ(result->has_value(), c.update) << c.release << " on " << c.target;
        if (c.update) {
            EXPECT_EQ((*result)->download_url.href(),
                      std::string_view(c.target) == "windows" ? "https://h/w.exe" : "https://h/l.tar");
        }
    }
}

TEST_F(ReleaseCheck, AMissingPlatformMattersOnlyForANewerRelease) {
    json newer = {{"version", "1.0.8"}, {"platforms", {{"darwin-aarch64", {{"url", "https://h/m"}, {"signature", "s"}}}}}};
    json same = newer;
    same["version"] = "1.0.7";
    TestServer server(json{{"/newer", manifest_route(newer)}, {"/same", manifest_route(same)}});
    auto a = attempt({server.url("/newer")});
    // The platform is looked up only for a newer release. windows-x86_64 is missing from a 1.0.8
    // manifest, which fails with TargetNotFound, while the same manifest at 1.0.7 simply gives no
    // update.
    a.target = "windows";
    auto missing = check_for_update(a);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), UpdaterError::Kind::TargetNotFound);
    EXPECT_EQ(missing.error().message(), "the platform `windows-x86_64` was not found on the response `platforms` object");
    auto not_newer = check_for_update(attempt({server.url("/same")}));
    ASSERT_TRUE(not_newer);
    EXPECT_FALSE(*not_newer);
}

TEST_F(ReleaseCheck, TopLevelUrlAndSignatureServeEveryPlatform) {
    // Without a platforms object, the top-level url and signature serve whatever platform the
    // attempt has.
    TestServer server(json{{"/m", manifest_route({{"version", "2.0.0"}, {"url", "https://h/any"}, {"signature", "YQ=="}})}});
    auto result = check_for_update(attempt({server.url("/m")}));
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->download_url.href(), "https://h/any");
    EXPECT_EQ((*result)->signature, "YQ==");
}

TEST_F(ReleaseCheck, UnreachableThenServerErrorFailsWithTheTransportError) {
    TestServer server(json{{"/e", {{"status", 500}, {"body", "oops"}}}});
    // Each failed endpoint leaves one ERROR record and the next one is asked. The result carries
    // the transport error of the first endpoint, not the status failure of the last.
    auto result = check_for_update(attempt({unreachable(), server.url("/e")}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), UpdaterError::Kind::HttpClient);
    EXPECT_TRUE(result.error().message().starts_with("cannot connect for url (https://127.0.0.1:"));
    auto logged = errors();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_TRUE(logged[0].starts_with("failed to check for updates: cannot connect for url ")) << logged[0];
    EXPECT_EQ(logged[1], "update endpoint did not respond with a successful status code");
}

TEST_F(ReleaseCheck, NoContentEndsTheCheckWithoutUpdateWhateverCameBefore) {
    TestServer server(json{{"/none", {{"status", 204}}}, {"/m", manifest_route(GOOD)}});
    // A 204 answer ends the check at once with no update. The third endpoint is never requested,
    // and the earlier connect failure remains only as a record.
    auto result = check_for_update(attempt({unreachable(), server.url("/none"), server.url("/m")}));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_FALSE(*result);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(errors().size(), 1u);
}

TEST_F(ReleaseCheck, NotFoundEverywhereIsReleaseNotFound) {
    TestServer server(json::object());
    // Neither path has a route, so each answers 404. With no endpoint left, the check gives
    // ReleaseNotFound and one record per endpoint.
    auto result = check_for_update(attempt({server.url("/a"), server.url("/b")}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), UpdaterError::Kind::ReleaseNotFound);
    EXPECT_EQ(result.error().message(), "Could not fetch a valid release JSON from the remote");
    EXPECT_EQ(errors(), std::vector<std::string>(2, "update endpoint did not respond with a successful status code"));
}

TEST_F(ReleaseCheck, AManifestThatDoesNotReadIsLoggedAndTheNextEndpointAsked) {
    // A manifest without a version is logged and skipped; the next endpoint's manifest decides.
    TestServer server(json{{"/bad", manifest_route({{"notes", "no version"}})}, {"/m", manifest_route(GOOD)}});
    auto result = check_for_update(attempt({server.url("/bad"), server.url("/m")}));
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->version, "1.0.8");
    EXPECT_EQ(errors(), std::vector<std::string>{"failed to deserialize update response: missing field `version`"});
}

TEST_F(ReleaseCheck, TheLastManifestErrorIsTheChecksError) {
    json bad_date = GOOD;
    // A date without its time part makes the manifest unreadable. With a single endpoint, that
    // error becomes the check's error.
    bad_date["pub_date"] = "2025-01-31";
    TestServer server(json{{"/date", manifest_route(bad_date)},
                           {"/url", manifest_route({{"version", "1.0.8"}, {"signature", "s"}})}});
    auto date = check_for_update(attempt({server.url("/date")}));
    ASSERT_FALSE(date);
    EXPECT_EQ(date.error().kind(), UpdaterError::Kind::Serialization);
    EXPECT_EQ(date.error().message(),
              "invalid value for `pub_date`: the time is missing: expected `T` at byte 10, found the end of the text");
    // After a connect failure, a manifest with neither platforms nor url fails to read. That
    // manifest error, not the earlier transport error, becomes the result.
    auto url_missing = check_for_update(attempt({unreachable(), server.url("/url")}));
    ASSERT_FALSE(url_missing);
    EXPECT_EQ(url_missing.error().kind(), UpdaterError::Kind::Serialization);
    EXPECT_EQ(errors().back(),
              "failed to deserialize update response: the `url` field was not set on the updater response");
    EXPECT_EQ(url_missing.error().diag().compact(),
              "Serialization(Error(\"the `url` field was not set on the updater response\"))");
}

TEST_F(ReleaseCheck, AnHtmlPageStopsTheCheckAtOnce) {
    // An HTML answer ends the check with HttpClient and no ERROR record; the second endpoint is
    // never requested.
    TestServer server(json{{"/html", {{"headers", {{"Content-Type", "text/html"}}}, {"body", "<html>hi</html>"}}},
                           {"/m", manifest_route(GOOD)}});
    auto result = check_for_update(attempt({server.url("/html"), server.url("/m")}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), UpdaterError::Kind::HttpClient);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(errors().empty());
}

TEST_F(ReleaseCheck, ABodyCutShortStopsTheCheckAtOnce) {
    // Cut in its middle, or closed right after the head: the successful status is known either way.
    for (int truncate : {10, 0}) {
        SCOPED_TRACE(truncate);
        // Either cut fails while the body is read, which stops the check without a record and
        // without asking /m.
        TestServer server(json{{"/cut", {{"body", GOOD.dump()}, {"truncate", truncate}}}, {"/m", manifest_route(GOOD)}});
        auto result = check_for_update(attempt({server.url("/cut"), server.url("/m")}));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), UpdaterError::Kind::HttpClient);
        EXPECT_TRUE(result.error().message().starts_with("cannot read the response body")) << result.error().message();
        EXPECT_EQ(server.requests().size(), 1u);
        EXPECT_TRUE(errors().empty());
    }
}

TEST_F(ReleaseCheck, ANotFoundClosedBeforeItsBodyIsStillNotFound) {
    // The 404 status alone decides, so a connection closed before the body still counts as not
    // found.
    TestServer server(json{{"/gone", {{"status", 404}, {"body", "gone"}, {"truncate", 0}}}});
    auto result = check_for_update(attempt({server.url("/gone")}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), UpdaterError::Kind::ReleaseNotFound);
    EXPECT_EQ(errors(), std::vector<std::string>{"update endpoint did not respond with a successful status code"});
}

TEST_F(ReleaseCheck, AManifestAboveTheBoundIsRefusedBeforeItIsHeld) {
    // Padded with a long note to exactly the bound, and one byte more.
    const auto padded = [](size_t size) {
        json m = GOOD;
        m["notes"] = "";
        m["notes"] = std::string(size - m.dump().size(), 'n');
        return m.dump();
    };
    TestServer server(json{{"/at", {{"body", padded(MAX_MANIFEST_SIZE)}}},
                           {"/above", {{"body", padded(MAX_MANIFEST_SIZE + 1)}}},
                           {"/bomb", {{"body", std::string(8 << 20, ' ')}, {"encoding", "gzip"}}},
                           {"/m", manifest_route(GOOD)}});
    // A body of exactly the bound is still accepted and gives the update.
    auto at = check_for_update(attempt({server.url("/at")}));
    ASSERT_TRUE(at && *at) << at.error().message();
    // A small gzip body counts by what it inflates to.
    for (const char* path : {"/above", "/bomb"}) {
        SCOPED_TRACE(path);
        auto result = check_for_update(attempt({server.url(path), server.url("/m")}));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), UpdaterError::Kind::HttpClient);
        EXPECT_EQ(result.error().message(), "cannot read the response body for url (" + server.url(path) +
                                                "): the release manifest is larger than 1048576 bytes");
    }
    EXPECT_EQ(server.requests().size(), 3u);  // the check ended without asking the next endpoint
    EXPECT_TRUE(errors().empty());
}

TEST_F(ReleaseCheck, AnHttpsEndpointMayNotBeRedirectedToPlainHttp) {
    TestServer plain(json{{"/m", manifest_route(GOOD)}}, TestServer::Mode::Http);
    // The secure server answers /down with a redirect to the plain server. The check refuses to
    // follow it and logs once, and the plain server receives no request.
    TestServer secure(json{{"/down", {{"redirect", plain.url("/m")}}}});
    auto result = check_for_update(attempt({secure.url("/down")}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), UpdaterError::Kind::HttpClient);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0], "failed to check for updates: request failed for url (" + secure.url("/down") +
                               "): refused a redirect from https to " + plain.url("/m"));
    EXPECT_TRUE(plain.requests().empty());
}

TEST_F(ReleaseCheck, UserInformationStaysOutOfTheRecordsAndTheError) {
    // An endpoint with user information, on a port nobody listens on. The record shows the user
    // information as *** and the error's expanded form leaves it out.
    auto result = check_for_update(attempt({"https://tok3nSECRET@127.0.0.1:" + std::to_string(test_support::unused_port()) + "/m"}));
    ASSERT_FALSE(result);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_TRUE(errors()[0].starts_with("failed to check for updates: cannot connect for url (https://***@127.0.0.1:"))
        << errors()[0];
    EXPECT_EQ(result.error().diag().expanded().find("SECRET"), std::string::npos) << result.error().diag().expanded();
}

TEST_F(ReleaseCheck, ElevenRedirectsAreATransportFailure) {
    // /far, eleven redirects by the test's name, fails as a transport error, while /near, with one
    // hop fewer, is followed to the manifest.
    TestServer server(json{{"/m", manifest_route(GOOD)}, {"/far", {{"redirect", "/m"}, {"hops", 10}}},
                           {"/near", {{"redirect", "/m"}, {"hops", 9}}}});
    auto far = check_for_update(attempt({server.url("/far")}));
    ASSERT_FALSE(far);
    EXPECT_EQ(far.error().kind(), UpdaterError::Kind::HttpClient);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_TRUE(errors()[0].starts_with("failed to check for updates: too many redirects")) << errors()[0];
    auto near = check_for_update(attempt({server.url("/near")}));
    ASSERT_TRUE(near && *near);
}

TEST_F(ReleaseCheck, CompressedManifestsReadTheSame) {
    // The check decodes gzip, and Brotli sent chunked in 7-byte pieces, into the same manifest.
    TestServer server(json{{"/gzip", {{"body", GOOD.dump()}, {"encoding", "gzip"}}},
                           {"/br", {{"body", GOOD.dump()}, {"encoding", "br"}, {"chunked", true}, {"chunk_size", 7}}}});
    for (const char* path : {"/gzip", "/br"}) {
        auto result = check_for_update(attempt({server.url(path)}));
        ASSERT_TRUE(result && *result) << path;
        EXPECT_EQ((*result)->raw_json, GOOD) << path;
    }
}

TEST_F(ReleaseCheck, AServerThatNeverAnswersEndsWithinTheStallBound) {
    // A route that never answers. The check must fail with a timeout record and return within 6
    // seconds.
    TestServer server(json{{"/hang", {{"hang", true}}}});
    const auto start = std::chrono::steady_clock::now();
    auto result = check_for_update(attempt({server.url("/hang")}));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), UpdaterError::Kind::HttpClient);
    EXPECT_LT(took, 6s);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_TRUE(errors()[0].starts_with("failed to check for updates: timed out")) << errors()[0];
}

}  // namespace
}  // namespace kavet::plugins::updater
