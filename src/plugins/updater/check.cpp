/*
 * Carries out the release check. check walks the attempt's endpoints in order, building each
 * request address with request_url and asking it with ask. ask classifies the answer: a transport
 * failure, a bad status or an unreadable manifest lets the next endpoint be tried, while a 204, a
 * bad address, an oversized or undecodable body ends the check. The first release found is
 * compared with the running version and looked up by platform key to fill an AvailableUpdate.
 * Records pass through record, which masks user information in addresses.
 */
#include "plugins/updater/check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "plugins/log/log.hpp"

namespace kavet::plugins::updater {

namespace {

using log::Level;
using nlohmann::json;

// Every record of the updater: addresses in it come from servers and settings, so their user
// information is masked whoever wrote them.
void record(Level level, std::string_view message) {
    log::log(level, UPDATER_LOG_TARGET, http::redact_user_info(message));
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // scanned again and cannot loop.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The JSON value's diagnostic form for the DEBUG record; very deep values are cut short.
void json_diag(const json& value, std::string& out, int depth) {
    // Nesting deeper than 32 levels prints ".." instead of recursing further.
    if (depth > 32) {
        out += "..";
        return;
    }
    switch (value.type()) {
        case json::value_t::null: out += "Null"; return;
        case json::value_t::boolean: out += value.get<bool>() ? "Bool(true)" : "Bool(false)"; return;
        case json::value_t::string: out += "String(" + support::quote_text(value.get_ref<const std::string&>()) + ")"; return;
        case json::value_t::array: {
            out += "Array [";
            const char* sep = "";
            // std::exchange yields the old separator, so the first item gets "" and each later one
            // ", "; the comma operator then recurses into the item.
            for (const auto& item : value) out += std::exchange(sep, ", "), json_diag(item, out, depth + 1);
            out += "]";
            return;
        }
        case json::value_t::object: {
            out += "Object {";
            const char* sep = "";
            for (const auto& [key, item] : value.items()) {
                out += std::exchange(sep, ", ") + support::quote_text(key) + ": ";
                json_diag(item, out, depth + 1);
            }
            out += "}";
            return;
        }
        // The remaining value types, numbers among them, print through dump.
        default: out += "Number(" + value.dump() + ")"; return;
    }
}

http::RequestOptions request_options(const UpdateAttempt& attempt) {
    http::RequestOptions options;
    options.headers = attempt.headers;
    // The header name is compared case-insensitively with "accept", lowercasing each character, so
    // a caller's "ACCEPT" header is kept and no default Accept is added.
    const bool has_accept = std::any_of(attempt.headers.begin(), attempt.headers.end(), [](const auto& h) {
        return h.first.size() == 6 && std::equal(h.first.begin(), h.first.end(), "accept", [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
               });
    });
    if (!has_accept) options.headers.emplace_back("Accept", "application/json");
    options.user_agent = std::string(UPDATER_USER_AGENT);
    options.proxy = attempt.proxy;
    options.timeout = attempt.timeout;
    options.https_redirects_only = true;  // an unsigned manifest may not arrive over plain http
    return options;
}

UpdaterError http_client(const http::HttpError& error) { return UpdaterError::http_client(error.message(), error.diag()); }

// What one endpoint gave.
struct Answer {
    // Release carries raw and release; TransportFailure and NoManifest carry an error;
    // Unsuccessful and NoContent carry nothing.
    enum class Kind { TransportFailure, Unsuccessful, NoContent, Release, NoManifest } kind;
    std::optional<UpdaterError> error;  // TransportFailure, NoManifest; or the check's end
    json raw;
    std::optional<ReleaseManifest> release;
};

// Asks one endpoint and judges its answer; an error ends the whole check at once.
std::expected<Answer, UpdaterError> ask(const support::Url& url, const UpdateAttempt& attempt) {
    std::optional<http::ResponseHead> head;
    std::string body;
    bool too_large = false;
    auto response = http::get(
        url.href(), request_options(attempt),
        [&](const http::ResponseHead& h) {
            head = h;
            // Returning false for a failure status or 204 stops the transfer before any body is
            // read.
            return h.success() && h.status() != 204;
        },
        [&](std::string_view chunk) {
            // The chunk is compared with the room left, not with body.size() plus chunk.size().
            // body never exceeds the limit, so the subtraction cannot wrap. With 1,048,000 bytes
            // read and a 1,000-byte chunk, the room is 576, so the body is refused.
            too_large = chunk.size() > MAX_MANIFEST_SIZE - body.size();
            if (!too_large) body.append(chunk);
            return !too_large;
        });
    // Checked before the response: refusing a chunk makes get fail, and this names the size, not
    // that failure.
    if (too_large)
        return std::unexpected(http_client(http::HttpError(
            http::HttpError::Kind::Body, url.href(),
            fmt::format("the release manifest is larger than {} bytes", MAX_MANIFEST_SIZE))));
    // The head was a success, so the failure came while reading or decoding the body; this ends
    // the whole check instead of trying the next endpoint.
    if (!response && head && head->success()) return std::unexpected(http_client(response.error()));  // the body
    if (!response) {
        record(Level::Error, "failed to check for updates: " + response.error().message());
        // The error is kept in the answer, and check moves on to the next endpoint.
        return Answer{Answer::Kind::TransportFailure, http_client(response.error()), {}, {}};
    }
    if (!response->success()) {
        record(Level::Error, "update endpoint did not respond with a successful status code");
        // No error is kept, so an earlier endpoint's error, or else ReleaseNotFound, stands if no
        // later endpoint gives a release.
        return Answer{Answer::Kind::Unsuccessful, {}, {}, {}};
    }
    if (response->status() == 204) {
        record(Level::Debug, "update endpoint returned 204 No Content");
        return Answer{Answer::Kind::NoContent, {}, {}, {}};
    }
    json raw;
    try {
        // A body that is not JSON ends the check with a Decode error.
        raw = json::parse(body);
    } catch (const json::exception& e) {
        return std::unexpected(http_client(http::HttpError(http::HttpError::Kind::Decode, url.href(), e.what())));
    }
    // The diagnostic text is built only when DEBUG records would be written.
    if (log::enabled(Level::Debug)) {
        std::string text = "update response: ";
        json_diag(raw, text, 0);
        record(Level::Debug, text);
    }
    // The body is read again as a manifest; raw is kept to be handed on as the manifest as
    // received.
    auto release = read_release_manifest(body);
    if (!release) {
        record(Level::Error, "failed to deserialize update response: " + release.error().message);
        return Answer{Answer::Kind::NoManifest,
                      UpdaterError::serialization(release.error().message, release.error().diag()), {}, {}};
    }
    if (log::enabled(Level::Debug)) record(Level::Debug, "parsed release response " + release->diag().compact());
    return Answer{Answer::Kind::Release, {}, std::move(raw), std::move(*release)};
}

AvailableUpdate available_update(const UpdateAttempt& attempt, ReleaseManifest release, const ReleasePlatformEntry& entry,
                                 json raw) {
    // Positional initialisation: the order must follow AvailableUpdate's fields.
    return AvailableUpdate{attempt.package_version.to_string(),
                           release.version.to_string(),
                           release.pub_date,
                           std::move(release.notes),
                           entry.url,
                           entry.signature,
                           std::move(raw),
                           attempt.settings,
                           attempt.package_name,
                           attempt.headers,
                           attempt.proxy,
                           attempt.settings.installer_args(),
                           attempt.args,
                           attempt.install_dir,
                           attempt.before_exit,
                           attempt.timeout};
}

}  // namespace

std::string encode_version(std::string_view version) {
    std::string out;
    for (unsigned char c : version) {
        // Encoded bytes are written as two uppercase hex digits, so byte 0x0A becomes "%0A" and
        // 0xC3 becomes "%C3".
        if (c <= 0x1F || c == 0x7F || c == '+' || c >= 0x80) out += fmt::format("%{:02X}", c);
        else out += static_cast<char>(c);
    }
    return out;
}

std::expected<support::Url, UpdaterError> request_url(const support::Url& endpoint, const support::Version& version,
                                                      std::string_view target, std::string_view arch) {
    const auto encoded = encode_version(version.to_string());
    std::string text = endpoint.href();
    // The percent-encoded placeholders are replaced first, since the normalised href may carry the
    // braces in that form.
    replace_all(text, "%7B%7Bcurrent_version%7D%7D", encoded);
    replace_all(text, "%7B%7Btarget%7D%7D", target);
    replace_all(text, "%7B%7Barch%7D%7D", arch);
    replace_all(text, "{{current_version}}", encoded);
    replace_all(text, "{{target}}", target);
    replace_all(text, "{{arch}}", arch);
    // The address is parsed again so the result is normalised; a replacement that spoils it gives
    // UrlParse.
    auto url = support::Url::parse(text);
    if (!url) return std::unexpected(UpdaterError::url_parse(url.error()));
    return std::move(*url);
}

namespace {

std::expected<std::optional<AvailableUpdate>, UpdaterError> check(const UpdateAttempt& attempt) {
    std::optional<UpdaterError> last_error;
    std::optional<Answer> found;
    for (const auto& endpoint : attempt.endpoints) {
        auto url = request_url(endpoint, attempt.package_version, attempt.target, attempt.arch);
        // A bad address ends the whole check; later endpoints are not tried.
        if (!url) return std::unexpected(url.error());
        record(Level::Debug, "checking for updates " + url->href());
        if (attempt.proxy) record(Level::Debug, "using proxy " + *attempt.proxy);
        auto answer = ask(*url, attempt);
        if (!answer) return std::unexpected(answer.error());
        // A 204 means no update and ends the check at once, even when earlier endpoints failed.
        if (answer->kind == Answer::Kind::NoContent) return std::nullopt;
        if (answer->error) last_error = std::move(answer->error);
        if (answer->kind == Answer::Kind::Release) {
            // A release clears earlier endpoints' errors. With A a transport failure and B
            // unsuccessful, A's error is returned at the end. With only unsuccessful endpoints,
            // the result is ReleaseNotFound.
            last_error.reset();
            found = std::move(*answer);
            break;
        }
    }
    if (last_error) return std::unexpected(std::move(*last_error));
    if (!found) return std::unexpected(UpdaterError::release_not_found());
    auto& release = *found->release;
    // With downgrades any other version is wanted, otherwise only a newer one: running 1.2.0 with
    // a 1.1.0 release qualifies only when downgrades are allowed.
    const bool wanted = attempt.allow_downgrades ? !(release.version == attempt.package_version)
                                                 : release.version > attempt.package_version;
    if (!wanted) return std::nullopt;
    const auto key = attempt.platform_key_text();
    const auto* entry = release.entry_for(key);
    if (!entry) return std::unexpected(UpdaterError::target_not_found(key));
    // The entry is copied because it points into release, which is moved into available_update.
    const ReleasePlatformEntry chosen = *entry;
    return available_update(attempt, std::move(release), chosen, std::move(found->raw));
}

}  // namespace

std::expected<std::optional<AvailableUpdate>, UpdaterError> check_for_update(const UpdateAttempt& attempt) {
    // Allocation failures inside the check come back as an Io error instead of escaping as an
    // exception.
    return without_allocation_failure([&] { return check(attempt); });
}

}  // namespace kavet::plugins::updater
