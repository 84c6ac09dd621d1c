#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "plugins/updater/download_parts.hpp"
#include "support/base64.hpp"
#include "test_server.hpp"
#include "verify_signer.hpp"

namespace kavet::plugins::updater {
namespace {

using test_support::TestServer;
using testing::Bytes;

// What the callbacks saw.
struct Progress {
    std::vector<size_t> chunks;
    std::vector<std::optional<uint64_t>> totals;
    int finished = 0;

    ChunkProgress on_chunk() {
        return [this](size_t length, std::optional<uint64_t> total) {
            EXPECT_EQ(finished, 0) << "a chunk after the end";
            chunks.push_back(length);
            totals.push_back(total);
        };
    }
    DownloadFinished on_finish() {
        return [this] { ++finished; };
    }
    size_t received() const {
        size_t sum = 0;
        for (size_t n : chunks) sum += n;
        return sum;
    }
};

Bytes pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131) ^ (i >> 9));
    return bytes;
}

class FetchPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        http::TestOverrides overrides;
        overrides.extra_ca_file = test_support::test_ca().ca_pem().string();
        http::set_test_overrides(overrides);
        body_ = new Bytes(pattern(3 * 1024 * 1024 + 17));
        const std::string body64 = support::base64_encode(*body_);
        server_ = new TestServer(nlohmann::json{
            {"/package", {{"body_base64", body64}}},
            {"/chunked", {{"body_base64", body64}, {"chunked", true}, {"chunk_size", 100000}}},
            {"/gzip", {{"body_base64", body64}, {"encoding", "gzip"}}},
            {"/empty", nlohmann::json::object()},
            {"/forbidden", {{"status", 403}, {"body", "no"}}},
            {"/odd", {{"status", 599}, {"body", "odd"}}},
        });
    }
    static void TearDownTestSuite() {
        delete server_;
        delete body_;
    }

    static std::expected<Bytes, UpdaterError> fetch(const std::string& path, Progress& progress) {
        return fetch_package(server_->url(path), {}, progress.on_chunk(), progress.on_finish());
    }

    static inline TestServer* server_ = nullptr;
    static inline Bytes* body_ = nullptr;
};

TEST_F(FetchPackage, KnownLengthGivesTheTotalWithEveryChunkAndOneBuffer) {
    Progress progress;
    auto package = fetch("/package", progress);
    ASSERT_TRUE(package) << package.error().diag().expanded();
    EXPECT_EQ(*package, *body_);
    EXPECT_GT(progress.chunks.size(), 1u);
    EXPECT_EQ(progress.received(), body_->size());
    for (const auto& total : progress.totals) EXPECT_EQ(total, std::optional<uint64_t>(body_->size()));
    EXPECT_EQ(progress.finished, 1);
    // Reserved from the total up front: never grown, so never copied.
    EXPECT_EQ(package->capacity(), body_->size());
}

TEST_F(FetchPackage, ChunkedOrDecodedBodiesHaveNoTotal) {
    for (const char* path : {"/chunked", "/gzip"}) {
        SCOPED_TRACE(path);
        Progress progress;
        auto package = fetch(path, progress);
        ASSERT_TRUE(package) << package.error().diag().expanded();
        EXPECT_EQ(*package, *body_);
        ASSERT_FALSE(progress.totals.empty());
        for (const auto& total : progress.totals) EXPECT_EQ(total, std::nullopt);
        EXPECT_EQ(progress.received(), body_->size());
        EXPECT_EQ(progress.finished, 1);
    }
}

TEST_F(FetchPackage, EmptyBodyFinishesWithoutChunks) {
    Progress progress;
    auto package = fetch("/empty", progress);
    ASSERT_TRUE(package);
    EXPECT_TRUE(package->empty());
    EXPECT_TRUE(progress.chunks.empty());
    EXPECT_EQ(progress.finished, 1);
}

TEST_F(FetchPackage, FailedStatusIsNetworkWithItsReasonAndNoCallbacks) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/forbidden", "Download request failed with status: 403 Forbidden"},
        {"/missing", "Download request failed with status: 404 Not Found"},
        {"/odd", "Download request failed with status: 599 <unknown status code>"},
    };
    for (const auto& [path, text] : cases) {
        Progress progress;
        auto package = fetch(path, progress);
        ASSERT_FALSE(package);
        EXPECT_EQ(package.error().kind(), UpdaterError::Kind::Network);
        EXPECT_EQ(package.error().message(), "`" + text + "`");
        EXPECT_EQ(package.error().diag().expanded(), "Network(\n    \"" + text + "\",\n)");
        EXPECT_TRUE(progress.chunks.empty());
        EXPECT_EQ(progress.finished, 0);
    }
}

TEST_F(FetchPackage, TransportFailureIsHttpClient) {
    Progress progress;
    auto package = fetch_package("https://127.0.0.1:" + std::to_string(test_support::unused_port()) + "/p", {},
                                 progress.on_chunk(), progress.on_finish());
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error().kind(), UpdaterError::Kind::HttpClient);
    EXPECT_EQ(progress.finished, 0);
}

TEST(PackageTotal, ContentLengthRule) {
    const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
        {"0", 0},
        {"5242880", 5242880},
        {"+42", 42},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"-1", std::nullopt},
        {"1 2", std::nullopt},
        {"12a", std::nullopt},
        {"0x10", std::nullopt},
        {"1\x7F", std::nullopt},
        {"\xC3\xA9", std::nullopt},
    };
    for (const auto& [value, want] : cases) {
        const http::ResponseHead head(200, {{"content-LENGTH", value}}, "https://x/");
        EXPECT_EQ(package_total(head), want) << value;
    }
    EXPECT_EQ(package_total(http::ResponseHead(200, {}, "https://x/")), std::nullopt);
    const http::ResponseHead gzip(200, {{"Content-Length", "10"}, {"Content-Encoding", "gzip"}}, "https://x/");
    EXPECT_EQ(package_total(gzip), std::nullopt);
}

TEST(ReasonPhrase, StandardOrUnknown) {
    EXPECT_EQ(reason_phrase(200), "OK");
    EXPECT_EQ(reason_phrase(404), "Not Found");
    EXPECT_EQ(reason_phrase(500), "Internal Server Error");
    EXPECT_EQ(reason_phrase(299), "<unknown status code>");
    EXPECT_EQ(reason_phrase(0), "<unknown status code>");
}

}  // namespace
}  // namespace kavet::plugins::updater
