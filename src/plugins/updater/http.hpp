// A small HTTPS client over libcurl for the updater: one fresh handle per request, GET with given
// headers, gzip/Brotli/deflate bodies decoded transparently (unless the request asks for no coding), at most 10 redirects, proxies from the
// environment, the system's root certificates (plus one extra CA in test and demo builds), a
// connect time-out and a stall time-out (nothing received for that long). The status and headers
// are handed over as soon as the final answer's head is in, before its body. The body is handed over chunk by chunk or collected whole.
// Everything runs on the calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/updater/http_head.hpp"
#include "support/diagnostic.hpp"

namespace kavet::plugins::updater::http {

// Bounds of every request unless the options say otherwise.
inline constexpr std::chrono::seconds CONNECT_TIMEOUT{30};  // name lookup, TCP and TLS handshake
inline constexpr std::chrono::seconds STALL_TIMEOUT{30};    // no byte received for this long
inline constexpr long MAX_REDIRECTS = 10;

struct RequestOptions {
    std::vector<Header> headers;
    std::optional<std::string> user_agent;
    std::optional<std::string> proxy;                   // overrides the environment's proxies
    std::optional<std::chrono::milliseconds> timeout;   // a cap on the whole request; none by default
    std::optional<std::chrono::milliseconds> connect_timeout;  // none: CONNECT_TIMEOUT
    std::optional<std::chrono::milliseconds> stall_timeout;    // none: STALL_TIMEOUT (checked about once a second)
    bool https_redirects_only = false;  // an https request refuses to be redirected to plain http
    // False: no content coding is asked for, and a body that comes with one anyway is handed over
    // as sent, never decoded (its length is then the one its Content-Length declares).
    bool decode_content = true;
};

struct Response {
    ResponseHead head;
    std::string body;
};

class HttpError {
public:
    enum class Kind { Builder, Connect, Timeout, Redirect, Tls, Request, Body, Decode };

    // User information in the address and the detail is kept out of the error ("https://***@host/").
    HttpError(Kind kind, const std::string& url, std::string detail);

    Kind kind() const { return kind_; }
    const std::string& url() const { return url_; }
    const std::string& detail() const { return detail_; }
    // "too many redirects for url (https://...): Maximum (10) redirects followed"
    std::string message() const;
    // HttpError { kind: Redirect, url: "https://...", message: "..." }
    support::Diag diag() const;

private:
    Kind kind_;
    std::string url_;  // without user information
    std::string detail_;
};

std::string_view kind_name(HttpError::Kind kind);

// A text as logs and errors show it: the user information (a name, a password or both) of every
// address in it becomes "***", whoever wrote the text (an address, a proxy setting, libcurl's own
// error text). An address is found by its "@": in a run of text up to the next "/", "?", "#", "\",
// quote, "<", ">" or blank, what comes before the run's last "@" is masked, unless the run is a path,
// query or fragment (follows a "/" that follows no "scheme:", or a "?" or "#").
std::string redact_user_info(std::string_view text);

// Called once with the final answer's status and headers, as soon as they are in; return false to
// stop the transfer early (the request then ends without an error and without reading the body).
using HeadCallback = std::function<bool(const ResponseHead&)>;
// Called for each decoded piece of the body; return false to stop (also not an error).
using ChunkCallback = std::function<bool(std::string_view chunk)>;

// GET `url`, streaming the body. The head callback always runs before the first chunk.
std::expected<ResponseHead, HttpError> get(const std::string& url, const RequestOptions& options,
                                           const HeadCallback& on_head, const ChunkCallback& on_chunk);

// GET `url` and collect the whole body.
std::expected<Response, HttpError> get(const std::string& url, const RequestOptions& options);

// For tests that start their own servers: one more trusted CA (a PEM file) beside the system's roots
// and the compiled-in one, and shorter default time bounds. Applies to every request from now on.
struct TestOverrides {
    std::string extra_ca_file;
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::optional<std::chrono::milliseconds> stall_timeout;
};
void set_test_overrides(TestOverrides overrides);

}  // namespace kavet::plugins::updater::http
