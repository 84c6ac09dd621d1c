// What two starts of the program exchange to keep one running instance: the object names formed
// from the application identifier, the hand-over message's tag and payload (encoder and decoder),
// and the role a start settles into. Portable: the OS transports live in posix/ and win32/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavet::platform {

// The dwData tag of a hand-over message; other tags are answered and ignored.
inline constexpr std::uint32_t SECOND_INSTANCE_DW_DATA = 1542;

// Object names: identifier + "-sim" (lock / mutex), "-sic" (window class), "-siw" (window title / socket).
struct SingleInstanceNames {
    std::string mutex;
    std::string window_class;
    std::string window_title;
};
SingleInstanceNames single_instance_names(std::string_view identifier);

// A hand-over as the running instance decodes it.
struct SecondInstanceArgs {
    std::string cwd;
    std::vector<std::string> args;
    bool operator==(const SecondInstanceArgs&) const = default;
};

// The payload bytes: cwd, "|", the arguments joined with "|", one NUL. Nothing is escaped.
std::string encode_second_instance_payload(std::string_view cwd, std::span<const std::string> args);

// Decodes at most `data.size()` bytes (cbData): stops at the first NUL, replaces each invalid UTF-8
// sequence by U+FFFD, splits at every "|". The empty text gives an empty cwd and no arguments.
SecondInstanceArgs decode_second_instance_payload(std::span<const std::byte> data);

// The role of a start, settled once when the single-instance facility initialises.
enum class SingleInstanceRole {
    FirstInstance,  // holds the lock / mutex and receives hand-overs
    HandedOver,     // gave its arguments to the running instance; ends with status 0
    Unlinked,       // another instance holds the lock but cannot be reached; runs on without receiving
};

}  // namespace kavet::platform
