// The URL parser against a table of cases (url_cases.json) that Node's WHATWG URL implementation parses
// too (url_node_reference.js), and the parts that table cannot show: error kinds, texts and ports.
#include "support/url.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace {

using kavet::support::Url;
using kavet::support::UrlError;

// KAVET_SOURCE_DIR comes from the build, so the table and the script are found in the source tree
// whatever the working directory is.
const std::string CASES_FILE = std::string(KAVET_SOURCE_DIR) + "/tests/support/url_cases.json";
const std::string NODE_SCRIPT = std::string(KAVET_SOURCE_DIR) + "/tests/support/url_node_reference.js";

// One table row: input is parsed against base when a base is given. href and error are written
// expectations, and a row may have neither; such a row is then checked only against Node and by
// round trip.
struct UrlCase {
    std::string input;
    std::optional<std::string> base;
    std::optional<std::string> href;   // expected href, checked without Node
    std::optional<std::string> error;  // expected failure kind (Node only says that it fails)
    bool node_differs = false;         // Node's parser departs from the standard here
};

// An absent key gives nullopt; a present key whose value is not a string makes get throw.
std::optional<std::string> optional_member(const nlohmann::ordered_json& object, const char* key) {
    if (!object.contains(key)) return std::nullopt;
    return object.at(key).get<std::string>();
}

// Parsed once on first call and kept in a function-local static. ordered_json keeps the groups in
// file order, which the index-by-index comparison with Node's output relies on.
const std::vector<UrlCase>& cases() {
    static const std::vector<UrlCase> all = [] {
        std::ifstream file(CASES_FILE);
        auto groups = nlohmann::ordered_json::parse(file);
        std::vector<UrlCase> out;
        // Group names are dropped. The value under node_differs is never read: its presence alone
        // marks the case.
        for (const auto& [group, items] : groups.items())
            for (const auto& item : items)
                out.push_back({item.at("input").get<std::string>(), optional_member(item, "base"),
                               optional_member(item, "href"), optional_member(item, "error"),
                               item.contains("node_differs")});
        return out;
    }();
    return all;
}

// Inputs are JSON-quoted so that control characters show escaped in failure traces.
std::string describe(const UrlCase& c) {
    return "input " + nlohmann::json(c.input).dump() +
           (c.base ? " base " + nlohmann::json(*c.base).dump() : "");
}

// A base that fails to parse is reported as a test failure and its error is returned, so the case
// fails instead of being parsed without a base.
std::expected<Url, UrlError> parse_case(const UrlCase& c) {
    if (!c.base) return Url::parse(c.input);
    auto base = Url::parse(*c.base);
    if (!base) {
        ADD_FAILURE() << "base does not parse: " << *c.base;
        return base;
    }
    return Url::parse(c.input, &*base);
}

// The parts as Node's URL class reports them.
nlohmann::json node_form(const Url& url) {
    // Node's search and hash getters give "" for both an absent and an empty part, so the mark is
    // added only to a non-empty one; a bare "?" thus shows as "".
    auto prefixed = [](char mark, std::optional<std::string_view> part) {
        return part && !part->empty() ? mark + std::string(*part) : std::string();
    };
    // Keys and string forms follow Node's URL getters, so the whole object can be compared against
    // the script's entry, with the port as text and "" when there is none.
    return {{"href", url.href()},
            {"protocol", std::string(url.scheme()) + ":"},
            {"username", url.username()},
            {"password", url.password()},
            {"hostname", url.host()},
            {"port", url.port() ? std::to_string(*url.port()) : ""},
            {"pathname", url.path()},
            {"search", prefixed('?', url.query())},
            {"hash", prefixed('#', url.fragment())},
            {"origin", url.origin()}};
}

#ifndef _WIN32
// The Windows test program runs this table too, under wine, where Node cannot be started: there the
// cases are checked against their written expectations only.

// Runs the reference script; fails the test (never skips it) when Node is missing.
std::optional<nlohmann::json> node_results() {
    // Stderr is merged into the captured output, so anything Node prints on failure appears in the
    // test failure.
    std::string command = "node '" + NODE_SCRIPT + "' '" + CASES_FILE + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot start node";
        return std::nullopt;
    }
    std::string output;
    char chunk[65536];
    // Reads until fread returns 0, so the whole output is collected before pclose waits for the
    // process.
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
    int status = pclose(pipe);
    // pclose returns a wait status. The shell exits with 127 when it cannot find the command, and
    // that case is reported as Node not found.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "node (Node.js) is required for the URL comparison and "
                      << (WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "was not found" : "failed")
                      << ":\n"
                      << output;
        return std::nullopt;
    }
    return nlohmann::json::parse(output);
}

TEST(UrlTable, MatchesNodeOnEveryCase) {
    auto expected = node_results();
    ASSERT_TRUE(expected.has_value());
    // The script must give one entry per case in the same order, since entries are matched by
    // index.
    ASSERT_EQ(expected->size(), cases().size());
    for (size_t i = 0; i < cases().size(); ++i) {
        const UrlCase& c = cases()[i];
        const auto& node = (*expected)[i];
        if (c.node_differs) continue;
        SCOPED_TRACE(describe(c));
        auto url = parse_case(c);
        // Node only says that a case fails, so error kinds are checked in
        // ExpectedHrefsAndErrorKinds. The streamed url->href() is evaluated only when the
        // expectation fails, that is, when url holds a value.
        if (node.contains("failure")) {
            EXPECT_FALSE(url.has_value()) << "Node fails, we give " << url->href();
        } else if (!url) {
            ADD_FAILURE() << "Node gives " << node.at("href") << ", we fail with "
                          << kavet::support::url_error_name(url.error());
        } else {
            EXPECT_EQ(node_form(*url), node);
        }
    }
}

#endif

// Rows with neither expectation are skipped. An href row must parse to exactly that href; an error
// row must fail with that kind name.
TEST(UrlTable, ExpectedHrefsAndErrorKinds) {
    for (const UrlCase& c : cases()) {
        if (!c.href && !c.error) continue;
        SCOPED_TRACE(describe(c));
        auto url = parse_case(c);
        if (c.href) {
            ASSERT_TRUE(url.has_value()) << kavet::support::url_error_name(url.error());
            EXPECT_EQ(url->href(), *c.href);
        } else {
            // As above, url->href() in the message runs only when url holds a value.
            ASSERT_FALSE(url.has_value()) << url->href();
            EXPECT_EQ(kavet::support::url_error_name(url.error()), *c.error);
        }
    }
}

// The serialisation of a URL parses back to the same URL, part for part.
TEST(UrlTable, HrefParsesBackToTheSameUrl) {
    // Each case that parses is serialised and parsed again with no base, so href must be absolute
    // and must come back the same. Query, fragment and the two host flags are compared as well,
    // because node_form cannot tell absent from empty.
    for (const UrlCase& c : cases()) {
        auto url = parse_case(c);
        if (!url) continue;
        SCOPED_TRACE(describe(c));
        auto again = Url::parse(url->href());
        ASSERT_TRUE(again.has_value()) << url->href();
        EXPECT_EQ(node_form(*again), node_form(*url));
        EXPECT_EQ(again->query(), url->query());
        EXPECT_EQ(again->fragment(), url->fragment());
        EXPECT_EQ(again->has_host(), url->has_host());
        EXPECT_EQ(again->cannot_be_a_base(), url->cannot_be_a_base());
    }
}

TEST(UrlError, NamesMessagesAndDiagnosticForm) {
    // Each error has a kind name, a message and a diagnostic whose expanded form is the name
    // alone.
    const std::vector<std::tuple<UrlError, std::string_view, std::string_view>> table = {
        {UrlError::EmptyHost, "EmptyHost", "empty host"},
        {UrlError::IdnaError, "IdnaError", "invalid international domain name"},
        {UrlError::InvalidPort, "InvalidPort", "invalid port number"},
        {UrlError::InvalidIpv4Address, "InvalidIpv4Address", "invalid IPv4 address"},
        {UrlError::InvalidIpv6Address, "InvalidIpv6Address", "invalid IPv6 address"},
        {UrlError::InvalidDomainCharacter, "InvalidDomainCharacter", "invalid domain character"},
        {UrlError::RelativeUrlWithoutBase, "RelativeUrlWithoutBase", "relative URL without a base"},
        {UrlError::RelativeUrlWithCannotBeABaseBase, "RelativeUrlWithCannotBeABaseBase",
         "relative URL with a cannot-be-a-base base"},
        {UrlError::SetHostOnCannotBeABaseUrl, "SetHostOnCannotBeABaseUrl",
         "a cannot-be-a-base URL doesn\u2019t have a host to set"},
        {UrlError::Overflow, "Overflow", "URLs more than 4 GB are not supported"},
    };
    for (const auto& [error, name, message] : table) {
        EXPECT_EQ(kavet::support::url_error_name(error), name);
        EXPECT_EQ(kavet::support::url_error_message(error), message);
        EXPECT_EQ(kavet::support::url_error_diag(error).expanded(), name);
    }
}

TEST(Url, PortAndKnownDefault) {
    const std::vector<std::tuple<std::string, std::optional<uint16_t>, std::optional<uint16_t>>> table = {
        {"http://h/", std::nullopt, 80},
        {"http://h:80/", std::nullopt, 80},
        {"http://h:8080/", 8080, 8080},
        {"https://h/", std::nullopt, 443},
        {"https://h:80/", 80, 80},
        {"ws://h/", std::nullopt, 80},
        {"wss://h/", std::nullopt, 443},
        {"ftp://h/", std::nullopt, 21},
        {"file:///x", std::nullopt, std::nullopt},
        {"sc://h/", std::nullopt, std::nullopt},
        {"sc://h:80/", 80, 80},
        {"http://h:0/", 0, 0},
    };
    for (const auto& [input, port, known] : table) {
        SCOPED_TRACE(input);
        auto url = Url::parse(input);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->port(), port);
        EXPECT_EQ(url->port_or_known_default(), known);
    }
}

// Absent and empty parts differ, which Node's getters do not show.
TEST(Url, AbsentAndEmptyParts) {
    // '?' and '#' with nothing after them give a query and fragment that are present but empty;
    // leaving them out gives nullopt.
    auto empty = Url::parse("http://u:p@h/?#");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->query(), std::optional<std::string_view>(""));
    EXPECT_EQ(empty->fragment(), std::optional<std::string_view>(""));
    EXPECT_TRUE(empty->is_special());

    auto absent = Url::parse("http://h/p");
    ASSERT_TRUE(absent.has_value());
    EXPECT_EQ(absent->query(), std::nullopt);
    EXPECT_EQ(absent->fragment(), std::nullopt);

    // mailto is not special and has no "//" after its scheme, so what comes before '?' is an
    // opaque path and the URL cannot be a base.
    auto mailto = Url::parse("mailto:x@y?s#f");
    ASSERT_TRUE(mailto.has_value());
    EXPECT_FALSE(mailto->has_host());
    EXPECT_TRUE(mailto->cannot_be_a_base());
    EXPECT_FALSE(mailto->is_special());
    EXPECT_EQ(mailto->path(), "x@y");
    EXPECT_EQ(mailto->query(), std::optional<std::string_view>("s"));

    // A file URL written with "//" has a host, here the empty one. Contrast sc:/a, which has a
    // path but no host and can still be a base.
    auto file = Url::parse("file:///etc/hosts");
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(file->has_host());
    EXPECT_EQ(file->host(), "");
    EXPECT_FALSE(file->cannot_be_a_base());

    auto no_host = Url::parse("sc:/a");
    ASSERT_TRUE(no_host.has_value());
    EXPECT_FALSE(no_host->has_host());
    EXPECT_FALSE(no_host->cannot_be_a_base());
}

// Input that is not UTF-8 reads as U+FFFD where the bad bytes stand (JSON cannot hold such input).
TEST(Url, BytesThatAreNotUtf8ReadAsReplacementCharacters) {
    // Each bad sequence becomes one or more U+FFFD, percent-encoded as its three UTF-8 bytes EF BF
    // BD. The cut-short \xE2\x82 gives one, while the encoded surrogate \xED\xA0\x80 and the
    // overlong \xC0\x80 give one per byte.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"http://h/a\xFF" "b", "http://h/a%EF%BF%BD" "b"},
        {"http://h/?\xE2\x82#\xC3", "http://h/?%EF%BF%BD#%EF%BF%BD"},
        {"sc:\xED\xA0\x80", "sc:%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
        {"sc://\xC0\x80/", "sc://%EF%BF%BD%EF%BF%BD/"},
    };
    for (const auto& [input, href] : table) {
        auto url = Url::parse(input);
        ASSERT_TRUE(url.has_value()) << href;
        EXPECT_EQ(url->href(), href);
    }
    // In the host, the same kind of byte is not replaced; it fails as an IDNA error.
    auto host = Url::parse("http://a\xFF.example/");
    ASSERT_FALSE(host.has_value());
    EXPECT_EQ(host.error(), UrlError::IdnaError);
}

TEST(Url, EqualityIsByHref) {
    auto a = Url::parse("HTTP://H:80/a/../b");
    auto b = Url::parse("http://h/b");
    auto c = Url::parse("http://h/b/");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a, *b);
    EXPECT_FALSE(*a == *c);
}

}  // namespace
