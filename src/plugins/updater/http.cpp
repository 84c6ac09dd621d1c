#include "plugins/updater/http.hpp"

// The transport is libcurl; a build without it (KAVET_HTTP_TRANSPORT 0) fails every request instead.
#if KAVET_HTTP_TRANSPORT
#include <curl/curl.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace kavet::plugins::updater::http {

namespace {

using support::Diag;
using Kind = HttpError::Kind;

std::mutex overrides_mutex;
TestOverrides overrides;

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The address as errors show it: a password in the user information becomes "***".
std::string without_password(const std::string& url) {
    auto start = url.find("://");
    if (start == std::string::npos) return url;
    start += 3;
    auto end = url.find_first_of("/?#", start);
    auto at = url.rfind('@', end == std::string::npos ? url.size() : end);
    if (at == std::string::npos || at < start) return url;
    auto colon = url.find(':', start);
    if (colon == std::string::npos || colon > at) return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

#if KAVET_HTTP_TRANSPORT
TestOverrides current_overrides() {
    std::lock_guard lock(overrides_mutex);
    return overrides;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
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

// The proxy libcurl does not take from the environment by itself: it reads only the lower-case
// http_proxy for http addresses (the upper-case one can be set by a web server's CGI request).
std::optional<std::string> proxy_libcurl_misses(const std::string& url) {
    if (url.size() < 5 || !iequals(std::string_view(url).substr(0, 5), "http:")) return std::nullopt;
    auto non_empty = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value ? value : nullptr;
    };
    if (non_empty("http_proxy") || std::getenv("REQUEST_METHOD")) return std::nullopt;
    if (const char* upper = non_empty("HTTP_PROXY")) return std::string(upper);
    return std::nullopt;
}

// The CA certificates to trust when more than the system's roots are wanted: the system bundle
// followed by each extra PEM file; nothing when no extra CA is configured.
std::expected<std::optional<std::string>, std::string> ca_bundle(CURL* handle, const std::string& test_ca) {
    std::vector<std::string> extra;
#ifdef KAVET_EXTRA_CA_FILE
    extra.emplace_back(KAVET_EXTRA_CA_FILE);
#endif
    if (!test_ca.empty()) extra.push_back(test_ca);
    if (extra.empty()) return std::nullopt;
    std::string bundle;
    char* system_file = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CAINFO, &system_file) == CURLE_OK && system_file) {
        if (auto text = read_file(system_file)) bundle = std::move(*text) + "\n";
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
    CURL* handle = nullptr;
    const HeadCallback* on_head = nullptr;
    const ChunkCallback* on_chunk = nullptr;
    long status = 0;
    std::vector<Header> headers;
    std::optional<ResponseHead> head;
    bool stopped = false;
    std::exception_ptr failure;

    // Hands the head over once; false when the caller wants no more.
    bool deliver_head() {
        if (head) return true;
        char* url = nullptr;
        curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url);
        if (status == 0) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        head.emplace(status, std::move(headers), url ? url : "");
        return !*on_head || (*on_head)(*head);
    }
};

void header_line(Transfer& t, std::string_view line) {
    if (t.head) return;  // trailers of a chunked body
    if (line.starts_with("HTTP/")) {  // a new answer: 1xx, a redirect or the final one
        t.headers.clear();
        auto space = line.find(' ');
        t.status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
        return;
    }
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        if (!t.headers.empty() && !trim(line).empty())
            t.headers.back().second += " " + std::string(trim(line));  // folded continuation
        return;
    }
    line = trim(line);
    if (line.empty()) return;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    t.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    header_line(*static_cast<Transfer*>(user), std::string_view(data, size * count));
    return size * count;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    try {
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
    auto stall = options.stall_timeout.value_or(test.stall_timeout.value_or(STALL_TIMEOUT));
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, br, deflate");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(std::chrono::ceil<std::chrono::seconds>(stall).count())));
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

#endif  // KAVET_HTTP_TRANSPORT

}  // namespace

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers_)
        if (iequals(key, name)) return value;
    return std::nullopt;
}

bool ResponseHead::decoded() const {
    auto encoding = header("Content-Encoding");
    return encoding && !encoding->empty() && !iequals(*encoding, "identity");
}

std::optional<uint64_t> ResponseHead::content_length() const {
    auto length = header("Content-Length");
    if (!length || decoded() || length->empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : *length) {
        if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

HttpError::HttpError(Kind kind, const std::string& url, std::string detail)
    : kind_(kind), url_(without_password(url)), detail_(std::move(detail)) {}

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

#if KAVET_HTTP_TRANSPORT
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
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle.get(), CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle.get(), CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(handle.get(), CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &transfer);

    CURLcode code = curl_easy_perform(handle.get());
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    if (code == CURLE_OK && !transfer.head) transfer.deliver_head();  // an empty body
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.stopped)) return std::move(*transfer.head);
    std::string detail = error_text[0] ? error_text : curl_easy_strerror(code);
    return std::unexpected(HttpError(kind_of(code), url, std::move(detail)));
}

#else
std::expected<ResponseHead, HttpError> get(const std::string& url, const RequestOptions&, const HeadCallback&,
                                           const ChunkCallback&) {
    return std::unexpected(HttpError(Kind::Builder, url, "this build of the program has no HTTP transport"));
}
#endif  // KAVET_HTTP_TRANSPORT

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
