// UTF-8 checks and repair: whether bytes are well-formed UTF-8, and the text with each maximal invalid
// subsequence replaced by U+FFFD (the Unicode "substitution of maximal subparts" practice).
#pragma once

#include <string>
#include <string_view>

namespace kavet::support {

bool is_valid_utf8(std::string_view bytes);
std::string utf8_lossy(std::string_view bytes);

}  // namespace kavet::support
