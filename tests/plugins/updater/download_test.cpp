/*
 * Exercises the updater's package download and install against loopback HTTPS servers.
 * fetch_package is tested on its own: it streams a body into one buffer, reports each chunk with
 * the total known from the head, and calls finish once on success, and not at all when the status
 * or the transport fails. package_total and reason_phrase are tested as plain functions.
 * download_and_install_update runs end to end, with minisign signatures from a throw-away key and
 * a hand-over that records hook, launch and exit in order. Each suite keeps one server and its
 * bodies on the heap from SetUpTestSuite to TearDownTestSuite.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "install_zips.hpp"
#include "plugins/updater/download.hpp"
#include "plugins/updater/download_parts.hpp"
#include "support/base64.hpp"
#include "test_server.hpp"
#include "verify_signer.hpp"

namespace kavet::plugins::updater {
namespace {

using test_support::TestServer;
using fixtures::Bytes;
namespace fs = std::filesystem;
using fixtures::ScratchDir;
using fixtures::ScopedEnv;
using fixtures::Signer;

// What the callbacks saw.
struct Progress {
    // Length of each chunk in arrival order, with the total given alongside it in totals; finished
    // counts calls to the finish callback.
    std::vector<size_t> chunks;
    std::vector<std::optional<uint64_t>> totals;
    int finished = 0;

    ChunkProgress on_chunk() {
        return [this](size_t length, std::optional<uint64_t> total) {
            // Any chunk after the finish callback fails the test, so the finish must come last.
            EXPECT_EQ(finished, 0) << "a chunk after the end";
            chunks.push_back(length);
            totals.push_back(total);
        };
    }
    DownloadFinished on_finish() {
        return [this] { ++finished; };
    }
    // Sum of the chunk lengths, for comparison with the body size.
    size_t received() const {
        size_t sum = 0;
        for (size_t n : chunks) sum += n;
        return sum;
    }
};

Bytes pattern(size_t size) {
    Bytes bytes(size);
    // Bytes vary with position, so a shifted or partial body does not compare equal. The low byte
    // of i*131 is XORed with i>>9: for i=512, 512*131 = 67072, whose low byte is 0, and XOR 1
    // gives 1.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131) ^ (i >> 9));
    return bytes;
}

class FetchPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Only the extra certificate authority is set, so the loopback server's certificate is
        // accepted.
        http::TestOverrides overrides;
        overrides.extra_ca_file = test_support::test_ca().ca_pem().string();
        http::set_test_overrides(overrides);
        // Large enough to hold a whole aligned 2 MiB page wherever the buffer lands.
        body_ = new Bytes(pattern(5 * 1024 * 1024 + 17));
        // The body travels as Base64 because it is binary.
        const std::string body64 = support::base64_encode(*body_);
        server_ = new TestServer(nlohmann::json{
            {"/package", {{"body_base64", body64}}},
            {"/chunked", {{"body_base64", body64}, {"chunked", true}, {"chunk_size", 100000}}},
            {"/gzip", {{"body_base64", body64}, {"encoding", "gzip"}}},
            {"/br", {{"body_base64", body64}, {"encoding", "br"}, {"chunked", true}}},
            {"/empty", nlohmann::json::object()},
            {"/forbidden", {{"status", 403}, {"body", "no"}}},
            {"/odd", {{"status", 599}, {"body", "odd"}}},
            {"/gone-early", {{"status", 404}, {"body", "gone"}, {"truncate", 0}}},
            {"/cut-early", {{"body", "package"}, {"truncate", 0}}},
        });
    }
    static void TearDownTestSuite() {
        delete server_;
        delete body_;
    }

    static std::expected<Bytes, UpdaterError> fetch(const std::string& path, Progress& progress,
                                                    uint64_t max_size = MAX_PACKAGE_SIZE) {
        http::RequestOptions options;
        options.decode_content = false;  // as the package download asks
        return fetch_package(server_->url(path), options, progress.on_chunk(), progress.on_finish(), max_size);
    }

    // Created once in SetUpTestSuite and shared by every test of the suite; TearDownTestSuite
    // deletes them.
    static inline TestServer* server_ = nullptr;
    static inline Bytes* body_ = nullptr;
};

TEST_F(FetchPackage, KnownLengthGivesTheTotalWithEveryChunkAndOneBuffer) {
    Progress progress;
    auto package = fetch("/package", progress);
    ASSERT_TRUE(package) << package.error().diag().expanded();
    EXPECT_EQ(*package, *body_);
    // More than one chunk shows that the body was streamed, not delivered in one piece.
    EXPECT_GT(progress.chunks.size(), 1u);
    EXPECT_EQ(progress.received(), body_->size());
    // With a Content-Length, every chunk carries the same total.
    for (const auto& total : progress.totals) EXPECT_EQ(total, std::optional<uint64_t>(body_->size()));
    EXPECT_EQ(progress.finished, 1);
    // Reserved from the total up front: never grown, so never copied.
    EXPECT_EQ(package->capacity(), body_->size());
}

// The flags of the memory mapping that holds `address`, from /proc/self/smaps.
std::string vm_flags_at(uintptr_t address) {
    // Mapping header lines start with "begin-end" in hex and are the only lines that give sscanf
    // two values. Each one sets inside, and the next VmFlags line belongs to that mapping. Returns
    // an empty string when no mapping holds the address.
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        uintptr_t begin = 0, end = 0;
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &begin, &end) == 2)
            inside = begin <= address && address < end;
        else if (inside && line.starts_with("VmFlags:"))
            return line;
    }
    return "";
}

TEST_F(FetchPackage, TheBufferOfAKnownLengthAsksForHugePages) {
    // The check needs transparent huge pages; without that sysfs file the test is skipped.
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled"))
        GTEST_SKIP() << "this system has no transparent huge pages";
    Progress progress;
    auto package = fetch("/package", progress);
    ASSERT_TRUE(package) << package.error().diag().expanded();
    constexpr uintptr_t HUGE_PAGE = uintptr_t{2} << 20;
    // Rounds the buffer start up to the next 2 MiB boundary, for example 0x7f0000123000 to
    // 0x7f0000200000; the 5 MiB buffer always holds the whole page that starts there. "hg" in
    // VmFlags marks memory advised with MADV_HUGEPAGE.
    const uintptr_t whole_page = (reinterpret_cast<uintptr_t>(package->data()) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    EXPECT_THAT(vm_flags_at(whole_page), ::testing::HasSubstr(" hg"));
}

TEST_F(FetchPackage, AChunkedBodyHasNoTotal) {
    Progress progress;
    auto package = fetch("/chunked", progress);
    ASSERT_TRUE(package) << package.error().diag().expanded();
    EXPECT_EQ(*package, *body_);
    ASSERT_FALSE(progress.totals.empty());
    // Without a Content-Length no chunk gets a total, yet the whole body still arrives and finish
    // comes once.
    for (const auto& total : progress.totals) EXPECT_EQ(total, std::nullopt);
    EXPECT_EQ(progress.received(), body_->size());
    EXPECT_EQ(progress.finished, 1);
}

TEST_F(FetchPackage, AContentCodingIsNeitherAskedForNorDecoded) {
    const auto before = server_->requests().size();
    // gzip with its declared length, Brotli chunked: each taken as sent, smaller than what it codes.
    for (const auto& [path, total_known] : {std::pair{"/gzip", true}, std::pair{"/br", false}}) {
        SCOPED_TRACE(path);
        Progress progress;
        auto package = fetch(path, progress);
        ASSERT_TRUE(package) << package.error().diag().expanded();
        // The bytes are what the server sent, so the compressed body is smaller than the pattern
        // and differs from its start.
        EXPECT_LT(package->size(), body_->size());
        EXPECT_NE(*package, Bytes(body_->begin(), body_->begin() + static_cast<long>(package->size())));
        EXPECT_EQ(progress.received(), package->size());
        // The gzip answer declares its compressed length, which becomes the total; the chunked
        // Brotli answer declares none.
        const std::optional<uint64_t> total = total_known ? std::optional<uint64_t>(package->size()) : std::nullopt;
        for (const auto& t : progress.totals) EXPECT_EQ(t, total);
    }
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), before + 2);
    // Neither request asked for a content coding.
    for (size_t i = before; i < requests.size(); ++i) EXPECT_FALSE(requests[i]["headers"].contains("accept-encoding"));
}

TEST_F(FetchPackage, APackagePastTheBoundIsRefusedBeforeItIsHeld) {
    // 1 MiB, far below the 5 MiB body, so both refusals are triggered.
    constexpr uint64_t BOUND = 1 << 20;
    struct Case {
        const char* path;
        std::string message;
        size_t most_received;  // what the progress may have seen
    };
    const std::vector<Case> cases = {
        // A declared length past the bound: refused at the head, before any of the body.
        {"/package", fmt::format("the package declares {} bytes, more than the {} bytes taken", body_->size(), BOUND), 0},
        // No declared length: refused once the body grows past the bound.
        {"/chunked", fmt::format("the package is larger than {} bytes", BOUND), BOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Progress progress;
        auto package = fetch(c.path, progress, BOUND);
        ASSERT_FALSE(package);
        EXPECT_EQ(package.error().kind(), UpdaterError::Kind::HttpClient);
        EXPECT_EQ(package.error().message(),
                  "cannot read the response body for url (" + server_->url(c.path) + "): " + c.message);
        // The chunked case may report up to BOUND bytes before the refusal; neither case calls
        // finish.
        EXPECT_LE(progress.received(), c.most_received);
        EXPECT_EQ(progress.finished, 0);
    }
    // Keeps the default bound at or below 1 GiB.
    EXPECT_LE(MAX_PACKAGE_SIZE, uint64_t{1} << 30);
}

TEST_F(FetchPackage, EmptyBodyFinishesWithoutChunks) {
    Progress progress;
    auto package = fetch("/empty", progress);
    ASSERT_TRUE(package);
    // An empty body still calls finish once, with no chunk before it.
    EXPECT_TRUE(package->empty());
    EXPECT_TRUE(progress.chunks.empty());
    EXPECT_EQ(progress.finished, 1);
}

TEST_F(FetchPackage, FailedStatusIsNetworkWithItsReasonAndNoCallbacks) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/forbidden", "Download request failed with status: 403 Forbidden"},
        {"/missing", "Download request failed with status: 404 Not Found"},
        {"/odd", "Download request failed with status: 599 <unknown status code>"},
        {"/gone-early", "Download request failed with status: 404 Not Found"},  // closed before its body
    };
    for (const auto& [path, text] : cases) {
        Progress progress;
        auto package = fetch(path, progress);
        ASSERT_FALSE(package);
        EXPECT_EQ(package.error().kind(), UpdaterError::Kind::Network);
        EXPECT_EQ(package.error().message(), "`" + text + "`");
        // The expanded diagnostic puts the message on its own indented line inside Network( ).
        EXPECT_EQ(package.error().diag().expanded(), "Network(\n    \"" + text + "\",\n)");
        EXPECT_TRUE(progress.chunks.empty());
        EXPECT_EQ(progress.finished, 0);
    }
}

TEST_F(FetchPackage, TransportFailureIsHttpClient) {
    Progress progress;
    // Empty options leave content decoding at its default, and the unused port makes connecting
    // fail.
    auto package = fetch_package("https://127.0.0.1:" + std::to_string(test_support::unused_port()) + "/p", {},
                                 progress.on_chunk(), progress.on_finish());
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error().kind(), UpdaterError::Kind::HttpClient);
    EXPECT_EQ(progress.finished, 0);
    // A successful answer closed before its body: the body failed, not the status.
    auto cut = fetch("/cut-early", progress);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind(), UpdaterError::Kind::HttpClient);
    EXPECT_TRUE(cut.error().message().starts_with("cannot read the response body")) << cut.error().message();
    EXPECT_EQ(progress.finished, 0);
}

TEST(PackageTotal, ContentLengthRule) {
    // A value is accepted only as decimal digits, with at most one leading "+", that fit in 64
    // bits: 18446744073709551615 is UINT64_MAX and passes, one more fails. A sign alone, a minus,
    // spaces, letters, hex, DEL and non-ASCII bytes all give no total.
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
        // The header name matches regardless of case.
        const http::ResponseHead head(200, {{"content-LENGTH", value}}, "https://x/");
        EXPECT_EQ(package_total(head), want) << value;
    }
    EXPECT_EQ(package_total(http::ResponseHead(200, {}, "https://x/")), std::nullopt);
    const http::ResponseHead gzip(200, {{"Content-Length", "10"}, {"Content-Encoding", "gzip"}}, "https://x/");
    // With a Content-Encoding and decoding on, the declared length is that of the coded body, so
    // no total is given.
    EXPECT_EQ(package_total(gzip), std::nullopt);
    // A body taken as sent keeps the length its header declares.
    const http::ResponseHead as_sent(200, {{"Content-Length", "10"}, {"Content-Encoding", "gzip"}}, "https://x/", false);
    EXPECT_EQ(package_total(as_sent), 10u);
}

TEST(ReasonPhrase, StandardOrUnknown) {
    // Known codes get their standard phrase; 299 and 0 fall back to "<unknown status code>".
    EXPECT_EQ(reason_phrase(200), "OK");
    EXPECT_EQ(reason_phrase(404), "Not Found");
    EXPECT_EQ(reason_phrase(500), "Internal Server Error");
    EXPECT_EQ(reason_phrase(299), "<unknown status code>");
    EXPECT_EQ(reason_phrase(0), "<unknown status code>");
}

// The whole operation against a loopback server: packages signed by minisign with a throw-away key.
class DownloadAndInstall : public ::testing::Test {
protected:
    // Trusts the test certificate authority and makes a throw-away signing key in a scratch
    // folder. It also builds a zip holding a readme and setup.exe, plus signatures of the zip and
    // of an HTML page; every route serves bytes from these.
    static void SetUpTestSuite() {
        http::TestOverrides overrides;
        overrides.extra_ca_file = test_support::test_ca().ca_pem().string();
        http::set_test_overrides(overrides);
        keys_ = new ScratchDir();
        signer_ = new Signer(keys_->path() / "key");
        zip_ = new Bytes(fixtures::make_zip(keys_->path(), {{"readme.txt", "r"}, {"setup.exe", "MZ installer"}}));
        const Bytes html = fixtures::to_bytes("<!DOCTYPE html><html><body>maintenance</body></html>");
        signatures_ = new nlohmann::json{{"zip", signer_->sign(*zip_)}, {"html", signer_->sign(html)}};
        const std::string zip64 = support::base64_encode(*zip_);
        server_ = new TestServer(nlohmann::json{
            {"/package.zip", {{"body_base64", zip64}}},
            {"/package.zip.gz", {{"body_base64", zip64}, {"encoding", "gzip"}}},
            {"/page.html", {{"body_base64", support::base64_encode(html)}}},
            {"/empty", nlohmann::json::object()},
            {"/forbidden", {{"status", 403}, {"body", "no"}}},
        });
    }
    static void TearDownTestSuite() {
        delete server_;
        delete signatures_;
        delete zip_;
        delete signer_;
        delete keys_;
    }

    // TMPDIR points at this test's scratch folder, so anything the install writes lands there and
    // nothing_written can check it.
    DownloadAndInstall() : tmpdir_("TMPDIR", (scratch_.path()).string()) {
        update_.package_name = "Kavet";
        update_.version = "1.0.8";
        update_.args = {"/opt/kavet/kavet"};
        update_.settings.pubkey = signer_->pubkey_base64();
        // The zip's signature by default; tests swap it for the page's signature or for the raw
        // minisign text.
        update_.signature = (*signatures_)["zip"];
        update_.before_exit = [this] { events_.push_back("hook"); };
        // The hand-over records instead of launching or exiting: the installer's file name and its
        // text go into events_ after the hook.
        hand_over_.launch = [this](const fs::path& file, const std::vector<std::string>&, const std::string& text) {
            events_.push_back("launch " + file.filename().string() + " " + text);
        };
        hand_over_.exit = [this](int status) { events_.push_back("exit " + std::to_string(status)); };
    }

    std::expected<void, UpdaterError> run(const std::string& path) {
        // Each run points the download at one route of the shared server.
        update_.download_url = support::Url::parse(server_->url(path)).value();
        return download_and_install_update(update_, progress_.on_chunk(), progress_.on_finish(), hand_over_);
    }
    bool nothing_written() const { return fs::is_empty(scratch_.path()); }

    static inline ScratchDir* keys_ = nullptr;
    static inline Signer* signer_ = nullptr;
    static inline Bytes* zip_ = nullptr;
    static inline nlohmann::json* signatures_ = nullptr;
    static inline TestServer* server_ = nullptr;
    ScratchDir scratch_;
    ScopedEnv tmpdir_;
    AvailableUpdate update_;
    HandOver hand_over_;
    Progress progress_;
    std::vector<std::string> events_;
};

TEST_F(DownloadAndInstall, SignedZipIsDownloadedVerifiedAndHandedOver) {
    ASSERT_TRUE(run("/package.zip"));
    // Order matters: the hook runs first, then setup.exe from inside the zip is launched, then the
    // process exits with 0.
    EXPECT_EQ(events_, (std::vector<std::string>{"hook", "launch setup.exe /P /R /UPDATE /ARGS", "exit 0"}));
    EXPECT_EQ(progress_.received(), zip_->size());
    EXPECT_EQ(progress_.finished, 1);
    for (const auto& t : progress_.totals) EXPECT_EQ(t, std::optional<uint64_t>(zip_->size()));
    const auto request = server_->requests().back();
    // The package is asked for as octet-stream with no accept-encoding, so no content coding is
    // invited.
    EXPECT_EQ(request["headers"]["accept"], "application/octet-stream");
    EXPECT_EQ(request["headers"]["user-agent"], UPDATER_USER_AGENT);
    EXPECT_FALSE(request["headers"].contains("accept-encoding"));
}

TEST_F(DownloadAndInstall, APackageSentWithAContentCodingIsCheckedAsSent) {
    // The signature is over the package, not over what a server made of it on the way.
    const auto result = run("/package.zip.gz");
    ASSERT_FALSE(result);
    // The gzip route sends the zip's gzip coding, which is taken as is. Finish is called because
    // the download itself completed, and the failure comes only at verification.
    EXPECT_EQ(result.error().diag().compact(), "Minisign(InvalidSignature)");
    EXPECT_EQ(progress_.finished, 1);
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(nothing_written());
}

TEST_F(DownloadAndInstall, AnAcceptAmongTheExtraHeadersIsSentInstead) {
    update_.headers = {{"ACCEPT", "application/zip"}, {"X-Extra", "1"}};
    ASSERT_TRUE(run("/package.zip"));
    const auto request = server_->requests().back();
    // As in the check, an accept header of any case replaces the default, and other headers are
    // added.
    EXPECT_EQ(request["headers"]["accept"], "application/zip");
    EXPECT_EQ(request["headers"]["x-extra"], "1");
}

TEST_F(DownloadAndInstall, ForbiddenIsNetworkWithoutCallbacks) {
    const auto result = run("/forbidden");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().diag().compact(), "Network(\"Download request failed with status: 403 Forbidden\")");
    EXPECT_TRUE(progress_.chunks.empty());
    EXPECT_EQ(progress_.finished, 0);
    EXPECT_TRUE(events_.empty());
}

TEST_F(DownloadAndInstall, RunningOutOfMemoryIsAnErrorNotAnException) {
    update_.download_url = support::Url::parse(server_->url("/package.zip")).value();
    // The chunk callback throws bad_alloc. The call turns it into an Io error with ENOMEM's
    // message, launches nothing and writes nothing.
    const auto result = download_and_install_update(
        update_, [](size_t, std::optional<uint64_t>) { throw std::bad_alloc(); }, progress_.on_finish(), hand_over_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), UpdaterError::Kind::Io);
    EXPECT_EQ(result.error().message(), "Cannot allocate memory (os error 12)");
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(nothing_written());
}

TEST_F(DownloadAndInstall, EmptyBodyFinishesThenFailsVerification) {
    const auto result = run("/empty");
    ASSERT_FALSE(result);
    // Zero bytes still end the download normally, with finish called once, and then fail the
    // signature check.
    EXPECT_EQ(result.error().diag().compact(), "Minisign(InvalidSignature)");
    EXPECT_TRUE(progress_.chunks.empty());
    EXPECT_EQ(progress_.finished, 1);
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(nothing_written());
}

TEST_F(DownloadAndInstall, NothingIsWrittenBeforeTheSignatureHolds) {
    update_.signature = (*signatures_)["html"];
    auto result = run("/package.zip");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().diag().compact(), "Minisign(InvalidSignature)");
    // The signature field must be the Base64 of the minisign text. The page's valid signature
    // fails verification, and the raw text fails earlier, at Base64 decoding.
    update_.signature = signer_->signature_text(*zip_);  // the minisign text, not its Base64
    progress_ = Progress();
    result = run("/package.zip");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), UpdaterError::Kind::Base64);
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(nothing_written());
}

TEST_F(DownloadAndInstall, ASignedPageIsNoInstaller) {
    update_.signature = (*signatures_)["html"];
    const auto result = run("/page.html");
    ASSERT_FALSE(result);
    // The page passes its signature check but is no zip, so the install stops with
    // InvalidUpdaterFormat before writing anything.
    EXPECT_EQ(result.error().diag().compact(), "InvalidUpdaterFormat");
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(nothing_written());
}

}  // namespace
}  // namespace kavet::plugins::updater
