// The updater's HTTP client against real loopback servers: decoding, redirects, TLS trust, proxies
// from the environment, time bounds and streaming.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "plugins/updater/http.hpp"
#include "test_server.hpp"

namespace kavet::plugins::updater::http {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::TestServer;

class HttpClient : public testing::Test {
protected:
    void SetUp() override { set_test_overrides({test_support::test_ca().ca_pem().string(), {}, {}}); }
    void TearDown() override { set_test_overrides({}); }
};

// Runs `f` and gives how long it took.
template <typename F>
auto timed(F&& f) {
    auto start = std::chrono::steady_clock::now();
    auto result = f();
    return std::make_pair(std::move(result), std::chrono::steady_clock::now() - start);
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1); else unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(HttpClient, SendsItsHeadersAndReadsStatusHeadersAndBody) {
    TestServer server(json{{"/a", {{"status", 201}, {"headers", {{"X-Thing", "yes"}}}, {"body", "hello"}}}});
    RequestOptions options;
    options.headers = {{"Accept", "application/json"}, {"X-Extra", "1"}};
    options.user_agent = "kavet-test/1";
    auto response = get(server.url("/a"), options);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->head.status(), 201);
    EXPECT_TRUE(response->head.success());
    EXPECT_EQ(response->head.header("x-THING"), "yes");
    EXPECT_EQ(response->head.content_length(), 5u);
    EXPECT_FALSE(response->head.decoded());
    EXPECT_EQ(response->body, "hello");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& sent = requests[0]["headers"];
    EXPECT_EQ(sent["accept"], "application/json");
    EXPECT_EQ(sent["x-extra"], "1");
    EXPECT_EQ(sent["user-agent"], "kavet-test/1");
    EXPECT_EQ(sent["accept-encoding"], "gzip, br, deflate");
}

TEST_F(HttpClient, ErrorStatusesAreAnswersNotErrors) {
    TestServer server(json::object());
    auto response = get(server.url("/missing"), {});
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->head.status(), 404);
    EXPECT_FALSE(response->head.success());
}

TEST_F(HttpClient, DecodesEveryOfferedEncodingToTheSameBody) {
    const std::string body(20000, 'k');
    TestServer server(json{{"/plain", {{"body", body}}},
                           {"/gzip", {{"body", body}, {"encoding", "gzip"}}},
                           {"/br", {{"body", body}, {"encoding", "br"}}},
                           {"/deflate", {{"body", body}, {"encoding", "deflate"}, {"chunked", true}}}});
    for (const char* path : {"/plain", "/gzip", "/br", "/deflate"}) {
        auto response = get(server.url(path), {});
        ASSERT_TRUE(response) << path << ": " << response.error().message();
        EXPECT_EQ(response->body, body) << path;
        const bool encoded = std::string_view(path) != "/plain";
        EXPECT_EQ(response->head.decoded(), encoded) << path;
        // The header counts encoded bytes, so it is not offered for a decoded body.
        EXPECT_EQ(response->head.content_length().has_value(), !encoded && path != std::string_view("/deflate"));
    }
    // Asked for no coding: none is offered, and a coded body comes as sent, its declared length kept.
    RequestOptions as_sent;
    as_sent.decode_content = false;
    for (const char* path : {"/gzip", "/br"}) {
        auto response = get(server.url(path), as_sent);
        ASSERT_TRUE(response) << path << ": " << response.error().message();
        EXPECT_LT(response->body.size(), 1000u) << path;
        EXPECT_FALSE(response->head.decoded()) << path;
        EXPECT_EQ(response->head.content_length(), response->body.size()) << path;
        EXPECT_FALSE(server.requests().back()["headers"].contains("accept-encoding")) << path;
    }
}

TEST_F(HttpClient, StreamsChunksAfterTheHeadAndCanStopEarly) {
    TestServer server(json{{"/c", {{"body", std::string(1000, 'x')}, {"chunked", true}, {"chunk_size", 100},
                                   {"chunk_delay", 0.01}}}});
    std::vector<std::string> events;
    std::string received;
    auto head = get(
        server.url("/c"), {},
        [&](const ResponseHead& h) {
            events.push_back("head " + std::to_string(h.status()));
            return true;
        },
        [&](std::string_view chunk) {
            events.push_back("chunk");
            received.append(chunk);
            return true;
        });
    ASSERT_TRUE(head) << head.error().message();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), "head 200");
    EXPECT_EQ(received, std::string(1000, 'x'));

    int chunks = 0;
    auto stopped = get(server.url("/c"), {}, {}, [&](std::string_view) { return ++chunks < 2; });
    ASSERT_TRUE(stopped) << stopped.error().message();
    EXPECT_EQ(chunks, 2);
    bool body_seen = false;
    auto head_only = get(
        server.url("/c"), {}, [](const ResponseHead&) { return false; },
        [&](std::string_view) { return body_seen = true; });
    ASSERT_TRUE(head_only) << head_only.error().message();
    EXPECT_EQ(head_only->status(), 200);
    EXPECT_FALSE(body_seen);
}

TEST_F(HttpClient, TheHeadArrivesBeforeABodyThatNeverComes) {
    // Each answer announces a body, then the connection closes before its first byte.
    TestServer server(json{{"/ok", {{"body", "{}"}, {"truncate", 0}}},
                           {"/gone", {{"status", 404}, {"body", "gone"}, {"truncate", 0}}}});
    for (const auto& [path, status] : {std::pair{"/ok", 200L}, std::pair{"/gone", 404L}}) {
        SCOPED_TRACE(path);
        std::optional<long> seen;
        auto head = get(server.url(path), {}, [&](const ResponseHead& h) { return seen = h.status(), true; },
                        [](std::string_view) { return true; });
        EXPECT_EQ(seen, status);
        ASSERT_FALSE(head);
        EXPECT_EQ(head.error().kind(), HttpError::Kind::Body) << head.error().message();
    }
}

TEST_F(HttpClient, TheHeadOfAnEmptyBodyArrivesToo) {
    TestServer server(json{{"/empty", {{"status", 204}}}});
    long status = 0;
    auto head = get(server.url("/empty"), {}, [&](const ResponseHead& h) { return status = h.status(), true; }, {});
    ASSERT_TRUE(head) << head.error().message();
    EXPECT_EQ(status, 204);
}

TEST_F(HttpClient, FollowsTenRedirectsAndFailsOnTheEleventh) {
    TestServer server(json{{"/ok", {{"body", "done"}}},
                           {"/ten", {{"redirect", "/ok"}, {"hops", 9}}},
                           {"/eleven", {{"redirect", "/ok"}, {"hops", 10}}}});
    auto ten = get(server.url("/ten"), {});
    ASSERT_TRUE(ten) << ten.error().message();
    EXPECT_EQ(ten->body, "done");
    EXPECT_EQ(ten->head.url(), server.url("/ok"));

    auto eleven = get(server.url("/eleven"), {});
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error().kind(), HttpError::Kind::Redirect);
    EXPECT_TRUE(eleven.error().message().starts_with("too many redirects for url (" + server.url("/eleven") + "): "))
        << eleven.error().message();
}

TEST_F(HttpClient, TrustsOnlyKnownCertificateAuthorities) {
    TestServer server(json{{"/a", {{"body", "x"}}}});
    set_test_overrides({});
    auto refused = get(server.url("/a"), {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), HttpError::Kind::Tls);
    EXPECT_TRUE(server.requests().empty());

    set_test_overrides({test_support::test_ca().ca_pem().string(), {}, {}});
    auto by_name = get("https://localhost:" + std::to_string(server.port()) + "/a", {});
    ASSERT_TRUE(by_name) << by_name.error().message();

    set_test_overrides({"/nonexistent/ca.pem", {}, {}});
    auto missing_ca = get(server.url("/a"), {});
    ASSERT_FALSE(missing_ca);
    EXPECT_EQ(missing_ca.error().kind(), HttpError::Kind::Builder);
}

TEST_F(HttpClient, ReportsRefusedConnectionsWithoutTheUserInformation) {
    for (const char* userinfo : {"user:secret@", "tok3nsecret@", ":secret@"}) {
        auto url = "https://" + std::string(userinfo) + "127.0.0.1:" + std::to_string(test_support::unused_port()) + "/x";
        auto response = get(url, {});
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind(), HttpError::Kind::Connect);
        EXPECT_EQ(response.error().message().find("secret"), std::string::npos) << response.error().message();
        EXPECT_TRUE(response.error().diag().compact().starts_with("HttpError { kind: Connect, url: \"https://***@127.0.0.1:"))
            << response.error().diag().compact();
    }
}

TEST(RedactUserInfo, MasksTheUserInformationOfEveryAddressInAText) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://user:pw@h/x", "https://***@h/x"},
        {"https://tok3nSECRET@h/x", "https://***@h/x"},
        {"https://a@b@h:8443/x?q=1", "https://***@h:8443/x?q=1"},
        {"https://u:p@[::1]:8443/x", "https://***@[::1]:8443/x"},
        {"https://h/x?mail=a@b#c@d", "https://h/x?mail=a@b#c@d"},
        {"https://h/p@x", "https://h/p@x"},
        {"https://h", "https://h"},
        {"http://user:pw@proxy:3128", "http://***@proxy:3128"},
        {"user:pw@proxy:3128", "***@proxy:3128"},
        {"proxy:3128", "proxy:3128"},
        {"", ""},
        // Forms the URL Standard reads as the same address, and other schemes.
        {"http:/bob:hunter2@h/x", "http:/***@h/x"},
        {"http:///bob:hunter2@h/x", "http:///***@h/x"},
        {"http:\\\\bob:hunter2@h\\x", "http:\\\\***@h\\x"},
        {"http:bob:hunter2@h/x", "***@h/x"},
        {"socks9://puser:ppass@h:1080", "socks9://***@h:1080"},
        // Addresses inside texts, as libcurl and the updater's own records write them.
        {"Unsupported proxy scheme for 'socks9://puser:ppass@h:1080'",
         "Unsupported proxy scheme for 'socks9://***@h:1080'"},
        {"Unsupported proxy syntax in 'http://puser:ppass@exa mple:3128': Bad hostname",
         "Unsupported proxy syntax in 'http://***@exa mple:3128': Bad hostname"},
        {"refused a redirect from https to http://a:b@h/1 and <ftp://c:d@h/2>",
         "refused a redirect from https to http://***@h/1 and <ftp://***@h/2>"},
        {"url: \"https://u:p@h/\", proxy (u2:p2@proxy:1)", "url: \"https://***@h/\", proxy ***@proxy:1)"},
        {"line one\nhttp://u:p@h/ line two", "line one\nhttp://***@h/ line two"},
        {"no address here: 12:30 a/b", "no address here: 12:30 a/b"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(redact_user_info(text), want) << text;
}

TEST_F(HttpClient, ErrorsCarryNoUserInformationOfProxiesOrRedirects) {
    const std::string target = "https://127.0.0.1:" + std::to_string(test_support::unused_port()) + "/x";
    ScopedEnv lower("https_proxy", nullptr), all("ALL_PROXY", nullptr), all_lower("all_proxy", nullptr);
    ScopedEnv none("NO_PROXY", nullptr), none_lower("no_proxy", nullptr);
    for (const char* proxy : {"socks9://puser:ppass@127.0.0.1:1", "http://puser:ppass@exa mple:3128",
                              "puser:ppass@exa mple:3128"}) {
        SCOPED_TRACE(proxy);
        ScopedEnv upper("HTTPS_PROXY", proxy);
        auto response = get(target, {});
        ASSERT_FALSE(response);
        const std::string shown = response.error().message() + response.error().diag().compact();
        EXPECT_EQ(shown.find("puser"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("ppass"), std::string::npos) << shown;
    }
    TestServer plain(json{{"/m", {{"body", "over plain http"}}}}, TestServer::Mode::Http);
    const std::string port = std::to_string(plain.port());
    TestServer secure(json{{"/one", {{"redirect", "http:/bob:hunter2@127.0.0.1:" + port + "/m"}}},
                           {"/three", {{"redirect", "http:///bob:hunter2@127.0.0.1:" + port + "/m"}}}});
    RequestOptions kept;
    kept.https_redirects_only = true;
    for (const char* path : {"/one", "/three"}) {
        SCOPED_TRACE(path);
        auto refused = get(secure.url(path), kept);
        ASSERT_FALSE(refused);
        const std::string shown = refused.error().message() + refused.error().diag().compact();
        EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("bob"), std::string::npos) << shown;
    }
    EXPECT_TRUE(plain.requests().empty());
}

TEST_F(HttpClient, RefusesHeadersThatWouldSplitTheRequest) {
    RequestOptions options;
    options.headers = {{"X-Bad", "a\r\nHost: elsewhere"}};
    auto response = get("https://127.0.0.1:1/", options);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind(), HttpError::Kind::Builder);
}

TEST_F(HttpClient, AServerThatNeverAnswersEndsAtTheStallBound) {
    TestServer server(json{{"/hang", {{"hang", true}}}});
    RequestOptions options;
    options.stall_timeout = 2s;
    auto [response, took] = timed([&] { return get(server.url("/hang"), options); });
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind(), HttpError::Kind::Timeout);
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 6s);
}

TEST_F(HttpClient, AHandshakeThatNeverHappensEndsAtTheConnectBound) {
    TestServer server(json::object(), TestServer::Mode::Silent);
    set_test_overrides({test_support::test_ca().ca_pem().string(), 1s, {}});
    auto [response, took] = timed([&] { return get(server.url("/"), {}); });
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind(), HttpError::Kind::Timeout) << response.error().message();
    EXPECT_LT(took, 5s);
}

TEST_F(HttpClient, ASlowButMovingBodyIsNotCutOff) {
    struct Case {
        size_t size, chunk;
        double delay;
        std::chrono::milliseconds stall;
    };
    // The second moves at well under one byte a second, yet never stalls for the whole bound.
    for (const Case c : {Case{60, 10, 0.4, 1s}, Case{3, 1, 1.4, 2s}}) {
        SCOPED_TRACE(c.delay);
        TestServer server(json{{"/slow", {{"body", std::string(c.size, 's')}, {"chunked", true},
                                          {"chunk_size", c.chunk}, {"chunk_delay", c.delay}}}});
        RequestOptions options;
        options.stall_timeout = c.stall;
        auto [response, took] = timed([&] { return get(server.url("/slow"), options); });
        ASSERT_TRUE(response) << response.error().message();
        EXPECT_EQ(response->body, std::string(c.size, 's'));
        EXPECT_GT(took, c.stall);
    }
}

TEST_F(HttpClient, AnHttpsRequestCanBeKeptOnHttpsThroughItsRedirects) {
    TestServer plain(json{{"/m", {{"body", "over plain http"}}}}, TestServer::Mode::Http);
    TestServer secure(json{{"/down", {{"redirect", plain.url("/m")}}},
                           {"/up", {{"redirect", "/m"}}},
                           {"/m", {{"body", "over https"}}}});
    RequestOptions kept;
    kept.https_redirects_only = true;
    auto refused = get(secure.url("/down"), kept);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "request failed for url (" + secure.url("/down") + "): refused a redirect from https to " + plain.url("/m"));
    EXPECT_TRUE(plain.requests().empty());
    auto https_hop = get(secure.url("/up"), kept);
    ASSERT_TRUE(https_hop) << https_hop.error().message();
    EXPECT_EQ(https_hop->body, "over https");
    // Without the option (a package download, which its signature protects) the redirect is followed.
    auto followed = get(secure.url("/down"), {});
    ASSERT_TRUE(followed) << followed.error().message();
    EXPECT_EQ(followed->body, "over plain http");
    // A plain http request is not held to https.
    auto plain_start = get(plain.url("/m"), kept);
    ASSERT_TRUE(plain_start) << plain_start.error().message();
}

TEST_F(HttpClient, TakesTheUpperCaseHttpProxyAndHonoursNoProxy) {
    TestServer proxy(json{{"/via", {{"body", "from the proxy"}}}}, TestServer::Mode::Http);
    const auto proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    ScopedEnv lower("http_proxy", nullptr), all("ALL_PROXY", nullptr), all_lower("all_proxy", nullptr);
    ScopedEnv upper("HTTP_PROXY", proxy_url.c_str()), cgi("REQUEST_METHOD", nullptr);
    {
        ScopedEnv none("NO_PROXY", nullptr), none_lower("no_proxy", nullptr);
        auto response = get("http://release.invalid/via", {});
        ASSERT_TRUE(response) << response.error().message();
        EXPECT_EQ(response->body, "from the proxy");
        ASSERT_EQ(proxy.requests().size(), 1u);
        EXPECT_EQ(proxy.requests()[0]["target"], "http://release.invalid/via");
    }
    {
        ScopedEnv none("NO_PROXY", "release.invalid"), none_lower("no_proxy", nullptr);
        auto response = get("http://release.invalid/via", {});
        ASSERT_FALSE(response);  // asked directly, and the name does not resolve
        EXPECT_EQ(response.error().kind(), HttpError::Kind::Connect);
        EXPECT_EQ(proxy.requests().size(), 1u);
    }
}

}  // namespace
}  // namespace kavet::plugins::updater::http
