// UpdaterError: the one error type of the update path, with its message text and diagnostic form.
#pragma once

#include <expected>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "support/diagnostic.hpp"
#include "support/url.hpp"

namespace kavet::plugins::updater {

enum class MinisignErrorKind { InvalidEncoding, InvalidSignature, UnsupportedAlgorithm, UnexpectedKeyId };

class UpdaterError {
public:
    enum class Kind {
        EmptyEndpoints,
        Io,
        FailedToDetermineExtractPath,
        UrlParse,
        HttpClient,
        Serialization,
        ReleaseNotFound,
        TargetNotFound,
        Network,
        Base64,
        SignatureUtf8,
        Minisign,
        Extract,
        BinaryNotFoundInArchive,
        InvalidUpdaterFormat,
        InsecureTransportProtocol,
    };

    // Variants without payload.
    static UpdaterError empty_endpoints() { return UpdaterError(Kind::EmptyEndpoints); }
    static UpdaterError failed_to_determine_extract_path() { return UpdaterError(Kind::FailedToDetermineExtractPath); }
    static UpdaterError release_not_found() { return UpdaterError(Kind::ReleaseNotFound); }
    static UpdaterError binary_not_found_in_archive() { return UpdaterError(Kind::BinaryNotFoundInArchive); }
    static UpdaterError invalid_updater_format() { return UpdaterError(Kind::InvalidUpdaterFormat); }
    static UpdaterError insecure_transport_protocol() { return UpdaterError(Kind::InsecureTransportProtocol); }

    // Variants with a text payload.
    static UpdaterError target_not_found(std::string platform_key);
    static UpdaterError network(std::string text);
    static UpdaterError signature_utf8(std::string base64_text);

    // Variants whose payload is another component's error: its message and its own diagnostic form.
    static UpdaterError io(const std::error_code& code);
    static UpdaterError url_parse(support::UrlError error);
    static UpdaterError http_client(std::string message, support::Diag diag);
    static UpdaterError serialization(std::string message, support::Diag diag);
    static UpdaterError base64(std::string message, support::Diag diag);
    static UpdaterError minisign(MinisignErrorKind kind);
    static UpdaterError extract(std::string message, support::Diag diag);

    Kind kind() const { return kind_; }
    std::optional<MinisignErrorKind> minisign_kind() const { return minisign_kind_; }
    // The variant's name ("TargetNotFound").
    std::string_view name() const;
    // The message text of the variant.
    std::string message() const;
    // Name alone, or Name(payload) with the payload's own diagnostic form.
    support::Diag diag() const;

private:
    explicit UpdaterError(Kind kind) : kind_(kind) {}
    UpdaterError(Kind kind, std::string payload_message, support::Diag payload)
        : kind_(kind), payload_message_(std::move(payload_message)), payload_(std::move(payload)) {}

    Kind kind_;
    std::string payload_message_;
    std::optional<support::Diag> payload_;
    std::optional<MinisignErrorKind> minisign_kind_;
};

// Runs `work`, which returns std::expected<T, UpdaterError>; running out of memory on the way ends it
// with Io (out of memory) instead of an exception, whatever was held is released first.
template <typename Work>
auto without_allocation_failure(Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return std::unexpected(UpdaterError::io(std::make_error_code(std::errc::not_enough_memory)));
    }
}

std::string_view minisign_error_name(MinisignErrorKind kind);
std::string_view minisign_error_message(MinisignErrorKind kind);

}  // namespace kavet::plugins::updater
