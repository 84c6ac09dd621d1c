// The page-to-shell bridge: the start-up script every page of every window gets before its own
// scripts (it carries this run's invoke key and offers invoke(cmd, args, options)), and what one call
// may weigh before the shell parses it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavet::framework {

// The most a call's JSON text may weigh. A page's calls are small and shallow (a command's arguments,
// at most the bytes of an image: 4 MiB of JSON numbers hold an image file of about 1 MiB); a call beyond
// either bound is refused before it is parsed, so that no page can hold the main thread for long or nest
// a value deeper than the code that reads it copes with.
inline constexpr size_t MAX_BRIDGE_MESSAGE_BYTES = size_t(4) << 20;
inline constexpr size_t MAX_BRIDGE_MESSAGE_DEPTH = 64;
// The most of a received value that a line about a dropped call quotes.
inline constexpr size_t MAX_DROPPED_CALL_EXCERPT = 80;

std::string bridge_script(std::string_view invoke_key);

// The start of every call that the page script sends with this key: it writes the key first, so that
// a call refused before it is parsed can still be told from a message that did not come from it.
std::string bridge_call_prefix(std::string_view invoke_key);

// Whether arrays and objects in the JSON text `text` are nested more than `max_depth` levels deep
// (strings are skipped; the text need not be valid JSON). One pass, no recursion.
bool nested_deeper_than(std::string_view text, size_t max_depth);

}  // namespace kavet::framework
