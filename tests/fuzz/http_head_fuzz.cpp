// libFuzzer target for the updater's reading of an answer's head: the input is what servers send
// before a body, cut into lines as libcurl hands them over, read head after head. Every head must
// have a status from its status line's three characters, no header holding a line break, and
// Content-Length readings that agree with the header's text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/updater/download_head.hpp"
#include "plugins/updater/http_head.hpp"

namespace http = kavet::plugins::updater::http;
using kavet::plugins::updater::package_total;
using kavet::plugins::updater::reason_phrase;

namespace {

// The value of a text of decimal digits, when it is one and fits 64 bits.
std::optional<uint64_t> digits_value(std::string_view text) {
    if (text.empty()) return std::nullopt;
    unsigned __int128 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > UINT64_MAX) return std::nullopt;
    }
    return static_cast<uint64_t>(value);
}

void check(const http::ResponseHead& head) {
    if (head.status() < -99 || head.status() > 999 || reason_phrase(head.status()).empty()) std::abort();
    for (const auto& [name, value] : head.headers())
        if (name.find('\n') != std::string::npos || value.find('\n') != std::string::npos) std::abort();
    const auto text = head.header("Content-Length");
    const auto length = head.content_length();
    const auto total = package_total(head);
    if (length && (head.decoded() || digits_value(*text) != length)) std::abort();
    if (total) {
        std::string_view digits = *text;
        if (digits.starts_with('+')) digits.remove_prefix(1);
        if (head.decoded() || digits_value(digits) != total) std::abort();
    }
    if (length && total != length) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    http::HeadReader reader;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
        rest.remove_prefix(line.size());
        const long status = reader.status();
        switch (reader.take(line)) {
            case http::HeadReader::Step::More: break;
            case http::HeadReader::Step::Passed:
                if (!(status >= 100 && status <= 199) && !(status >= 300 && status <= 399 && reader.location()))
                    std::abort();
                break;
            case http::HeadReader::Step::Final:
                check(http::ResponseHead(reader.status(), std::move(reader.headers()), "https://example.com/"));
                reader = http::HeadReader();  // what follows is read as the next request's answers
                break;
        }
    }
    return 0;
}
