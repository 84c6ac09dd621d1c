/*
 * Parses HTTP response heads one line at a time and answers lookups on the final one.
 * HeadReader::take gets each raw line: a status line clears the headers and records the status,
 * header lines and folded continuations fill the list, and an empty line decides whether the head
 * was interim (1xx), a followed redirect or final. ResponseHead then finds headers by name
 * regardless of case and reads Content-Length only when no content coding was decoded.
 */
#include "plugins/updater/http_head.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace kavet::plugins::updater::http {

namespace {

// Leading blanks are spaces and tabs only, while trailing ones also include CR and LF, so "Host:
// x\r\n" loses its line break.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers_)
        if (equals_ignoring_case(key, name)) return value;
    return std::nullopt;
}

bool ResponseHead::decoded() const {
    if (!decoding_) return false;
    auto encoding = header("Content-Encoding");
    return encoding && !encoding->empty() && !equals_ignoring_case(*encoding, "identity");
}

std::optional<uint64_t> ResponseHead::content_length() const {
    auto length = header("Content-Length");
    // Digits only, so "12a" gives nullopt; the check before each step stops before value * 10 + 9
    // could pass UINT64_MAX.
    if (!length || decoded() || length->empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : *length) {
        if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

HeadReader::Step HeadReader::take(std::string_view line) {
    if (line == "\r\n" || line == "\n") {
        if (status_ >= 100 && status_ <= 199) return Step::Passed;
        // A 3xx without a Location ends the reading, as do 2xx, 4xx and 5xx answers. Status 0 from
        // a status line with no space also lands here.
        if (status_ < 300 || status_ > 399) return Step::Final;
        auto location = std::find_if(headers_.begin(), headers_.end(),
                                     [](const Header& h) { return equals_ignoring_case(h.first, "Location"); });
        if (location == headers_.end()) return Step::Final;
        location_ = location->second;
        return Step::Passed;
    }
    if (line.starts_with("HTTP/")) {  // a new answer: 1xx, a redirect or the final one
        headers_.clear();
        auto space = line.find(' ');
        // Reads the three characters after the first space: "HTTP/1.1 204 No Content" gives 204.
        status_ = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
        return Step::More;
    }
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        // A continuation with no header before it, or one that is only blanks, is dropped.
        if (!headers_.empty() && !trim(line).empty())
            headers_.back().second += " " + std::string(trim(line));  // folded continuation
        return Step::More;
    }
    line = trim(line);
    if (line.empty()) return Step::More;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return Step::More;
    headers_.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    return Step::More;
}

}  // namespace kavet::plugins::updater::http
