// The head of an HTTP answer: reading it line by line as the transfer hands the lines over, and what
// the updater asks of it (status, headers by name, Content-Length). Needs no transfer of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavet::plugins::updater::http {

using Header = std::pair<std::string, std::string>;

// True when `a` and `b` differ in ASCII letter case at most.
bool equals_ignoring_case(std::string_view a, std::string_view b);

// Status line and headers of the final answer (after redirects).
class ResponseHead {
public:
    ResponseHead() = default;
    // `decoding`: whether the client decodes a content coding of this answer's body.
    ResponseHead(long status, std::vector<Header> headers, std::string url, bool decoding = true)
        : status_(status), headers_(std::move(headers)), url_(std::move(url)), decoding_(decoding) {}

    long status() const { return status_; }
    bool success() const { return status_ >= 200 && status_ <= 299; }
    const std::vector<Header>& headers() const { return headers_; }
    // The first value of a header, the name matched without regard to letter case.
    std::optional<std::string_view> header(std::string_view name) const;
    // True when the body came with a Content-Encoding that was decoded before it reached us.
    bool decoded() const;
    // Content-Length, unless the body was decoded (the header then counts the encoded bytes).
    std::optional<uint64_t> content_length() const;
    // The address that answered, after redirects.
    const std::string& url() const { return url_; }

private:
    long status_ = 0;
    std::vector<Header> headers_;
    std::string url_;
    bool decoding_ = true;
};

// Reads the heads of the answers of one request, one line at a time (each line with its line break,
// as it came): a status line starts an answer, header lines follow (a folded continuation joins the
// header before it), an empty line ends the head. An interim answer (1xx) and a redirect that names
// a Location are passed over for the answer after them.
class HeadReader {
public:
    enum class Step {
        More,    // the head goes on
        Passed,  // an interim answer's or a followed redirect's head ended
        Final,   // the final answer's head ended: status() and headers() are its own
    };
    Step take(std::string_view line);

    // The status of the answer being read; 0 before a status line, or when it names none.
    long status() const { return status_; }
    std::vector<Header>& headers() { return headers_; }
    // The Location of the last redirect passed over.
    const std::optional<std::string>& location() const { return location_; }

private:
    long status_ = 0;
    std::vector<Header> headers_;
    std::optional<std::string> location_;
};

}  // namespace kavet::plugins::updater::http
