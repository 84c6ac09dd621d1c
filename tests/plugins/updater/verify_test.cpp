/*
 * Tests verify_package with signatures made by the real minisign command through the Signer
 * fixture, comparing the outcome's kind, minisign sub-kind and message. The two key pairs are made
 * once for the suite, since each Signer runs the external program, and a second key stands for a
 * foreign signer. Line helpers split a key or signature text, replace or truncate a line, or
 * decode a Base64 line, change its bytes and encode it again, so each malformed form differs from
 * a good one in one place. The last test pins down which fault is reported first when several are
 * present.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plugins/updater/verify.hpp"
#include "support/base64.hpp"
#include "verify_signer.hpp"

namespace kavet::plugins::updater {
namespace {

using namespace fixtures;
using Kind = UpdaterError::Kind;

// Text forms split into lines and joined again, for editing one line of a key or signature.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Each newline-ended piece becomes a line, and text left after the last newline becomes one
    // more, so both "a\nb\n" and "a\nb" give {"a", "b"}.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Every line, the last included, gets the line end, so splitting and joining a newline-ended text
// gives it back unchanged.
std::string join_lines(const std::vector<std::string>& lines, const std::string& eol = "\n") {
    std::string out;
    for (const auto& line : lines) out += line + eol;
    return out;
}

// Line `index` decoded, changed by `edit`, and encoded again.
std::string edit_binary_line(const std::string& text, size_t index, const std::function<void(Bytes&)>& edit) {
    auto lines = split_lines(text);
    // The line at index must exist and must decode, or the edit stops here.
    Bytes raw = support::base64_decode(lines.at(index)).value();
    edit(raw);
    lines[index] = support::base64_encode(raw);
    return join_lines(lines);
}

class VerifyPackage : public ::testing::Test {
protected:
    // One scratch folder holds both key folders; TearDownTestSuite deletes the signers before the
    // folder, whose destructor removes everything in it.
    static void SetUpTestSuite() {
        scratch_ = new ScratchDir();
        signer_ = new Signer(scratch_->path() / "key");
        other_ = new Signer(scratch_->path() / "other");
    }
    static void TearDownTestSuite() {
        delete other_;
        delete signer_;
        delete scratch_;
    }

    static std::optional<UpdaterError> verify(const Bytes& package, const std::string& sig_base64,
                                              const std::string& key_base64) {
        // Success becomes an empty optional, so EXPECT_FALSE on the result means the package
        // verified.
        auto result = verify_package(package, sig_base64, key_base64);
        if (result) return std::nullopt;
        return result.error();
    }
    static void expect_minisign(const std::optional<UpdaterError>& error, MinisignErrorKind kind) {
        // A fatal assertion here ends only this helper; the calling test goes on with its next
        // check.
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), Kind::Minisign) << error->diag().compact();
        EXPECT_EQ(error->minisign_kind(), kind) << error->diag().compact();
    }

    static inline ScratchDir* scratch_ = nullptr;
    static inline Signer* signer_ = nullptr;
    static inline Signer* other_ = nullptr;
    // Each test gets its own copy of the package bytes, so changing one test's copy cannot affect
    // another test.
    const Bytes package_ = to_bytes("PK\x03\x04 a package of some bytes");
};

TEST_F(VerifyPackage, PrehashedAndLegacySignaturesVerify) {
    for (bool legacy : {false, true}) {
        const std::string text = signer_->signature_text(package_, legacy);
        // Byte 1 of the decoded second line is the algorithm's second letter: 'D' shows a
        // prehashed signature and 'd' a legacy one.
        EXPECT_EQ(support::base64_decode(split_lines(text).at(1)).value().at(1), legacy ? 'd' : 'D');
        EXPECT_FALSE(verify(package_, base64(text), signer_->pubkey_base64())) << legacy;
        // CR LF line ends read the same.
        EXPECT_FALSE(verify(package_, base64(join_lines(split_lines(text), "\r\n")), signer_->pubkey_base64()));
    }
    const Bytes empty;
    // An empty package signs and verifies like any other.
    EXPECT_FALSE(verify(empty, signer_->sign(empty), signer_->pubkey_base64()));
}

TEST_F(VerifyPackage, AnotherKeyIsAnUnexpectedKeyId) {
    // The signature comes from the other key pair while signer_'s public key is given, so the key
    // ids differ.
    const auto error = verify(package_, other_->sign(package_), signer_->pubkey_base64());
    expect_minisign(error, MinisignErrorKind::UnexpectedKeyId);
    EXPECT_EQ(error->message(), "The signature was created with a different key than the one provided");
}

TEST_F(VerifyPackage, ChangedPackageOrCommentFailsTheSignature) {
    for (bool legacy : {false, true}) {
        const std::string text = signer_->signature_text(package_, legacy);
        Bytes flipped = package_;
        // Flipping the lowest bit of byte 7 changes the package by one bit.
        flipped[7] ^= 0x01;
        expect_minisign(verify(flipped, base64(text), signer_->pubkey_base64()), MinisignErrorKind::InvalidSignature);
        // The same signature checked against an empty package fails the same way.
        expect_minisign(verify(Bytes(), base64(text), signer_->pubkey_base64()), MinisignErrorKind::InvalidSignature);

        auto lines = split_lines(text);
        // Line index 2 is the trusted comment, which the global signature covers, so appending
        // text breaks it.
        lines[2] += " edited";
        expect_minisign(verify(package_, base64(join_lines(lines)), signer_->pubkey_base64()),
                        MinisignErrorKind::InvalidSignature);
        // A signature whose algorithm byte is switched covers the wrong message.
        const auto switched = edit_binary_line(text, 1, [](Bytes& raw) { raw[1] = raw[1] == 'D' ? 'd' : 'D'; });
        // Switching 'D' and 'd' makes the verifier hash or not hash the package, so the signed
        // message no longer matches.
        expect_minisign(verify(package_, base64(switched), signer_->pubkey_base64()),
                        MinisignErrorKind::InvalidSignature);
    }
}

TEST_F(VerifyPackage, TextsThatAreNotStrictBase64FailWithBase64) {
    const std::string text = signer_->signature_text(package_);
    // The minisign text itself where its Base64 form belongs.
    auto error = verify(package_, text, signer_->pubkey_base64());
    // The raw minisign text, with spaces and newlines, is not strict Base64; the error message
    // must be exactly what base64_decode reports for the same text.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::Base64);
    EXPECT_EQ(error->message(), support::base64_decode(text).error().message());
    // The same check for the key: its raw text form is given where Base64 belongs.
    error = verify(package_, base64(text), signer_->pubkey_text());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::Base64);
    // Padding left off is not accepted either.
    std::string padded = text;
    while (padded.size() % 3 == 0) padded += '\n';
    // Adding newlines until the length is not a multiple of 3 forces the encoding to end in
    // padding, e.g. 150 bytes become 151, and 151 mod 3 = 2 gives one '='; this check shows the
    // extra newline alone still verifies.
    ASSERT_FALSE(verify(package_, base64(padded), signer_->pubkey_base64()));
    // With the padding stripped, the failure can only come from the missing '=' characters.
    std::string unpadded = base64(padded);
    while (unpadded.ends_with('=')) unpadded.pop_back();
    EXPECT_EQ(verify(package_, unpadded, signer_->pubkey_base64())->kind(), Kind::Base64);
}

TEST_F(VerifyPackage, DecodedTextsMustBeUtf8) {
    // The decoded text contains byte 0xFF, which is not valid UTF-8; it is used once as the key
    // and once as the signature.
    const std::string bad = base64("untrusted comment: \xFF\n");
    auto error = verify(package_, signer_->sign(package_), bad);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::SignatureUtf8);
    EXPECT_EQ(error->diag().compact(), "SignatureUtf8(\"" + bad + "\")");
    EXPECT_NE(error->message().find(bad), std::string::npos);
    // A text that is bad in the signature position is reported with the same kind and the same
    // quoted input as in the key position.
    error = verify(package_, bad, signer_->pubkey_base64());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->diag().compact(), "SignatureUtf8(\"" + bad + "\")");
}

TEST_F(VerifyPackage, MalformedTextFormsInTheOrderChecked) {
    const std::string key = signer_->pubkey_text();
    const std::string sig = signer_->signature_text(package_);
    // Replaces the line at index, which must exist.
    const auto with_line = [](const std::string& text, size_t index, const std::string& line) {
        auto lines = split_lines(text);
        lines.at(index) = line;
        return join_lines(lines);
    };
    // Keeps the first count lines; the cases use this only to shorten a text.
    const auto first_lines = [](const std::string& text, size_t count) {
        auto lines = split_lines(text);
        lines.resize(count);
        return join_lines(lines);
    };
    // Truncates a decoded Base64 line to size bytes and encodes it again.
    const auto resize_line = [](const std::string& text, size_t index, size_t size) {
        return edit_binary_line(text, index, [size](Bytes& raw) { raw.resize(size); });
    };
    // Changes only the second algorithm letter of the decoded line at index 1, keeping the key id
    // and key or signature bytes.
    const auto algorithm = [](const std::string& text, char second) {
        return edit_binary_line(text, 1, [second](Bytes& raw) { raw[1] = static_cast<uint8_t>(second); });
    };
    using K = MinisignErrorKind;
    struct Case {
        const char* what;
        std::string key, sig;
        K kind;
    };
    // The lengths are one byte short of minisign's forms: a key line has 2 algorithm bytes, an
    // 8-byte key id and a 32-byte key (42), a signature line has 2 + 8 + 64 (74), and the global
    // signature has 64. The order shown: the key is checked before the signature, even one that is
    // not Base64. A bad comment line wins over a bad algorithm, and an empty trusted comment
    // passes the format checks but fails the signature.
    const std::vector<Case> cases = {
        {"key of one line", first_lines(key, 1), sig, K::InvalidEncoding},
        {"key of one line before a signature that is no Base64", first_lines(key, 1), "%%", K::InvalidEncoding},
        {"key line 2 not Base64", with_line(key, 1, "RWQ!"), sig, K::InvalidEncoding},
        {"key line 2 of 41 bytes", resize_line(key, 1, 41), sig, K::InvalidEncoding},
        {"key algorithm Ex", algorithm(key, 'x'), sig, K::UnsupportedAlgorithm},
        {"signature of three lines", key, first_lines(sig, 3), K::InvalidEncoding},
        {"signature line 2 of 73 bytes", key, resize_line(sig, 1, 73), K::InvalidEncoding},
        {"global signature of 63 bytes", key, resize_line(sig, 3, 63), K::InvalidEncoding},
        {"trusted comment prefix cut", key, with_line(sig, 2, "trusted comment:"), K::InvalidEncoding},
        {"untrusted comment on line 3", key, with_line(sig, 2, "untrusted comment: x"), K::InvalidEncoding},
        {"signature algorithm Ex", key, algorithm(sig, 'x'), K::UnsupportedAlgorithm},
        {"bad algorithm and bad comment line", key, with_line(algorithm(sig, 'x'), 2, "x"), K::InvalidEncoding},
        {"empty trusted comment, signed otherwise", key, with_line(sig, 2, "trusted comment: "), K::InvalidSignature},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both texts are wrapped in Base64, the form verify_package takes, so each case tests the
        // decoded content.
        const auto error = verify(package_, base64(c.sig), base64(c.key));
        expect_minisign(error, c.kind);
    }
    // Pins the wording reported for InvalidEncoding.
    EXPECT_EQ(minisign_error_message(K::InvalidEncoding), "Invalid encoding in minisign data");
}

}  // namespace
}  // namespace kavet::plugins::updater
