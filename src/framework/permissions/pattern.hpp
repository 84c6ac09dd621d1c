// Wildcard patterns for window and web-view labels (and the page addresses of remote grants), compiled
// once and matched against the whole text, letter case included. Syntax: "*" stands for any run of
// characters (also none), "?" for exactly one byte, every other character for itself. "[", "]"
// and "\" are reserved for a later syntax and make a pattern malformed.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "support/diagnostic.hpp"

namespace kavet::framework {

struct PatternError {
    std::size_t position = 0;  // byte offset of the offending character
    std::string message;
    support::Diag diag() const;
};

class WildcardPattern {
public:
    static std::expected<WildcardPattern, PatternError> compile(std::string_view pattern);
    bool matches(std::string_view text) const;
    const std::string& text() const { return text_; }

private:
    std::string text_;
    bool literal_ = true;  // no wildcard: a plain comparison
};

}  // namespace kavet::framework
