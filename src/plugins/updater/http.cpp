#include "plugins/updater/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/root_certificates.hpp"
#include "support/build_config.hpp"

namespace kavet::plugins::updater::http {

namespace {

using support::Diag;
using Kind = HttpError::Kind;

std::mutex overrides_mutex;
TestOverrides overrides;

TestOverrides current_overrides() {
    std::lock_guard lock(overrides_mutex);
    return overrides;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

Kind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT: return Kind::Connect;
        case CURLE_OPERATION_TIMEDOUT: return Kind::Timeout;
        case CURLE_TOO_MANY_REDIRECTS: return Kind::Redirect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED: return Kind::Tls;
        case CURLE_BAD_CONTENT_ENCODING: return Kind::Decode;
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_WRITE_ERROR: return Kind::Body;
        default: return Kind::Request;
    }
}

// True when `url` begins with `scheme` and ":" (letter case aside).
bool starts_with_scheme(std::string_view url, std::string_view scheme) {
    return url.size() > scheme.size() && url[scheme.size()] == ':' && equals_ignoring_case(url.substr(0, scheme.size()), scheme);
}

// The proxy libcurl does not take from the environment by itself: it reads only the lower-case
// http_proxy for http addresses (the upper-case one can be set by a web server's CGI request).
std::optional<std::string> proxy_libcurl_misses(const std::string& url) {
    if (!starts_with_scheme(url, "http")) return std::nullopt;
    auto non_empty = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value ? value : nullptr;
    };
    if (non_empty("http_proxy") || std::getenv("REQUEST_METHOD")) return std::nullopt;
    if (const char* upper = non_empty("HTTP_PROXY")) return std::string(upper);
    return std::nullopt;
}

// The CA certificates to trust when more than the system's roots are wanted: the system's roots
// followed by each extra PEM file; nothing when no extra CA is configured. The system's roots are the
// bundle file libcurl's TLS stack names (Linux), else the system's store: Windows' TLS stack trusts
// only the given certificates once it is given any.
std::expected<std::optional<std::string>, std::string> ca_bundle(CURL* handle, const std::string& test_ca) {
    std::vector<std::string> extra;
    if (!build_config::EXTRA_CA_FILE.empty()) extra.emplace_back(build_config::EXTRA_CA_FILE);
    if (!test_ca.empty()) extra.push_back(test_ca);
    if (extra.empty()) return std::nullopt;
    std::string bundle;
    char* system_file = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CAINFO, &system_file) == CURLE_OK && system_file) {
        if (auto text = read_file(system_file)) bundle = std::move(*text) + "\n";
    } else {
        bundle = platform::system_root_certificates_pem();
    }
    for (const auto& path : extra) {
        auto text = read_file(path);
        if (!text) return std::unexpected("cannot read the CA file " + path);
        bundle += *text + "\n";
    }
    return bundle;
}

// Per-transfer state shared with libcurl's callbacks.
struct Transfer {
    using Clock = std::chrono::steady_clock;

    CURL* handle = nullptr;
    const HeadCallback* on_head = nullptr;
    const ChunkCallback* on_chunk = nullptr;
    HeadReader reader;
    std::optional<ResponseHead> head;
    bool decoding = true;
    bool stopped = false;
    std::exception_ptr failure;
    // The stall bound: the transfer ends once nothing at all has arrived for this long.
    std::chrono::milliseconds stall{};
    Clock::time_point last_arrival = Clock::now();
    curl_off_t received = 0;
    bool stalled = false;

    // Hands the head over once; false when the caller wants no more.
    bool deliver_head() {
        if (head) return true;
        char* url = nullptr;
        curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url);
        long status = reader.status();
        if (status == 0) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        head.emplace(status, std::move(reader.headers()), url ? url : "", decoding);
        return !*on_head || (*on_head)(*head);
    }
};

// Takes one header line; false when the caller wants no more of the answer.
bool header_line(Transfer& t, std::string_view line) {
    if (t.head) return true;  // trailers of a chunked body
    // At the end of the final answer's head its status and headers are known, before any of its body,
    // so a body that never comes cannot hide them.
    return t.reader.take(line) != HeadReader::Step::Final || t.deliver_head();
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    t.last_arrival = Transfer::Clock::now();
    try {
        if (!header_line(t, std::string_view(data, size * count))) {
            t.stopped = true;
            return 0;
        }
    } catch (...) {
        t.failure = std::current_exception();
        return 0;
    }
    return size * count;
}

// Called by curl about once a second and whenever data moves: ends a transfer that has received
// nothing for the stall bound. A slow body that keeps moving is never cut off.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    const auto now = Transfer::Clock::now();
    if (received != t.received) {
        t.received = received;
        t.last_arrival = now;
    }
    curl_off_t connect_time = 0;
    curl_easy_getinfo(t.handle, CURLINFO_CONNECT_TIME_T, &connect_time);
    if (connect_time == 0) t.last_arrival = now;  // still connecting: the connect bound applies
    if (now - t.last_arrival < t.stall) return 0;
    t.stalled = true;
    return 1;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    try {
        t.last_arrival = Transfer::Clock::now();
        if (!t.deliver_head() || (*t.on_chunk && !(*t.on_chunk)(std::string_view(data, size * count)))) {
            t.stopped = true;
            return 0;
        }
    } catch (...) {
        t.failure = std::current_exception();
        return 0;
    }
    return size * count;
}

using HandlePtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using ListPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Sets every option of one request; an error text when the request cannot be made.
std::optional<std::string> configure(CURL* h, const std::string& url, const RequestOptions& options,
                                     curl_slist*& header_list, std::string& ca_blob) {
    auto test = current_overrides();
    auto connect = options.connect_timeout.value_or(test.connect_timeout.value_or(CONNECT_TIMEOUT));
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // An https request may be kept on https through its redirects.
    const bool https_only = options.https_redirects_only && starts_with_scheme(url, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https_only ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    if (options.decode_content) {
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, br, deflate");
    } else {
        curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    }
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
    if (options.timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count()));
    if (options.user_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent->c_str());
    if (auto proxy = options.proxy ? options.proxy : proxy_libcurl_misses(url))
        curl_easy_setopt(h, CURLOPT_PROXY, proxy->c_str());
    for (const auto& [name, value] : options.headers) {
        if (name.empty() || has_line_break(name) || has_line_break(value) || name.find(':') != std::string::npos)
            return "invalid header " + support::quote_text(name);
        header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
    }
    if (header_list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list);
    auto bundle = ca_bundle(h, test.extra_ca_file);
    if (!bundle) return bundle.error();
    if (*bundle) {
        ca_blob = std::move(**bundle);
        curl_blob blob{ca_blob.data(), ca_blob.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
    return std::nullopt;
}

}  // namespace

HttpError::HttpError(Kind kind, const std::string& url, std::string detail)
    : kind_(kind), url_(redact_user_info(url)), detail_(redact_user_info(detail)) {}

namespace {

// Where a run of address text ends: an address holds none of these unencoded.
bool ends_run(char c) {
    return std::string_view("/?#\\'\"`<> \t\r\n").find(c) != std::string_view::npos;
}

// True when the run of text that starts at `start` stands where an address's user information
// would: at the start of a word, or after the slashes that follow a scheme ("http:", "http:///").
bool may_hold_user_info(std::string_view text, size_t start) {
    size_t before = start;
    while (before > 0 && (text[before - 1] == '/' || text[before - 1] == '\\')) --before;
    if (before == start) return start == 0 || !std::string_view("?#").contains(text[start - 1]);
    return before == 0 || text[before - 1] == ':';
}

}  // namespace

std::string redact_user_info(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t start = 0; start < text.size();) {
        if (ends_run(text[start])) {
            out += text[start++];
            continue;
        }
        size_t end = start;
        while (end < text.size() && !ends_run(text[end])) ++end;
        const std::string_view run = text.substr(start, end - start);
        const size_t at = run.rfind('@');
        if (at != std::string_view::npos && may_hold_user_info(text, start)) {
            out += "***";
            out += run.substr(at);
        } else {
            out += run;
        }
        start = end;
    }
    return out;
}

std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::Builder: return "Builder";
        case Kind::Connect: return "Connect";
        case Kind::Timeout: return "Timeout";
        case Kind::Redirect: return "Redirect";
        case Kind::Tls: return "Tls";
        case Kind::Request: return "Request";
        case Kind::Body: return "Body";
        case Kind::Decode: return "Decode";
    }
    return "Request";
}

std::string HttpError::message() const {
    std::string_view what = "request failed";
    switch (kind_) {
        case Kind::Builder: what = "cannot build the request"; break;
        case Kind::Connect: what = "cannot connect"; break;
        case Kind::Timeout: what = "timed out"; break;
        case Kind::Redirect: what = "too many redirects"; break;
        case Kind::Tls: what = "TLS failure"; break;
        case Kind::Request: break;
        case Kind::Body: what = "cannot read the response body"; break;
        case Kind::Decode: what = "cannot decode the response body"; break;
    }
    return std::string(what) + " for url (" + url_ + "): " + detail_;
}

Diag HttpError::diag() const {
    return Diag::record("HttpError", {{"kind", Diag::raw(std::string(kind_name(kind_)))},
                                      {"url", Diag::text(url_)},
                                      {"message", Diag::text(detail_)}});
}

std::expected<ResponseHead, HttpError> get(const std::string& url, const RequestOptions& options,
                                           const HeadCallback& on_head, const ChunkCallback& on_chunk) {
    global_init();
    HandlePtr handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) return std::unexpected(HttpError(Kind::Builder, url, "cannot create a libcurl handle"));
    curl_slist* raw_list = nullptr;
    std::string ca_blob;
    auto problem = configure(handle.get(), url, options, raw_list, ca_blob);
    ListPtr header_list(raw_list, &curl_slist_free_all);
    if (problem) return std::unexpected(HttpError(Kind::Builder, url, *problem));

    Transfer transfer;
    transfer.handle = handle.get();
    transfer.on_head = &on_head;
    transfer.on_chunk = &on_chunk;
    transfer.decoding = options.decode_content;
    const auto test = current_overrides();
    transfer.stall = options.stall_timeout.value_or(test.stall_timeout.value_or(STALL_TIMEOUT));
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle.get(), CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle.get(), CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(handle.get(), CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle.get(), CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(handle.get(), CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle.get(), CURLOPT_NOPROGRESS, 0L);

    CURLcode code = curl_easy_perform(handle.get());
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    if (code == CURLE_OK && !transfer.head) transfer.deliver_head();  // an empty body
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.stopped)) return std::move(*transfer.head);
    if (transfer.stalled)
        return std::unexpected(HttpError(Kind::Timeout, url,
                                         fmt::format("nothing received for {} ms", transfer.stall.count())));
    if (code == CURLE_UNSUPPORTED_PROTOCOL && options.https_redirects_only && transfer.reader.location())
        return std::unexpected(HttpError(Kind::Request, url, "refused a redirect from https to " + *transfer.reader.location()));
    std::string detail = error_text[0] ? error_text : curl_easy_strerror(code);
    return std::unexpected(HttpError(kind_of(code), url, std::move(detail)));
}

std::expected<Response, HttpError> get(const std::string& url, const RequestOptions& options) {
    std::string body;
    auto head = get(url, options, HeadCallback{}, [&body](std::string_view chunk) {
        body.append(chunk);
        return true;
    });
    if (!head) return std::unexpected(head.error());
    return Response{std::move(*head), std::move(body)};
}

void set_test_overrides(TestOverrides value) {
    std::lock_guard lock(overrides_mutex);
    overrides = std::move(value);
}

}  // namespace kavet::plugins::updater::http
