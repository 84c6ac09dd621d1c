/*
 * Compiles wildcard patterns by rejecting the reserved characters and noting whether any wildcard
 * occurs, and matches text against them, by plain comparison when none does.
 */
#include "framework/permissions/pattern.hpp"

namespace kavet::framework {

support::Diag PatternError::diag() const {
    return support::Diag::record("PatternError", {{"position", support::Diag::raw(std::to_string(position))},
                                                  {"message", support::Diag::text(message)}});
}

std::expected<WildcardPattern, PatternError> WildcardPattern::compile(std::string_view pattern) {
    WildcardPattern compiled;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '[' || c == ']' || c == '\\')
            return std::unexpected(PatternError{i, std::string("reserved character '") + c + "'"});
        // A pattern with no '*' or '?' stays literal, so matches() compares the bytes directly;
        // the empty pattern then matches only empty text.
        if (c == '*' || c == '?') compiled.literal_ = false;
    }
    compiled.text_ = pattern;
    return compiled;
}

// Greedy matching with one back-tracking point (the last "*"): linear in practice, never exponential.
bool WildcardPattern::matches(std::string_view text) const {
    if (literal_) return text == text_;
    const std::string_view p = text_;
    std::size_t pi = 0, ti = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (ti < text.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == text[ti])) {
            ++pi;
            ++ti;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            resume = ti;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            ti = ++resume;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

}  // namespace kavet::framework
