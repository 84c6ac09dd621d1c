// The framing of a hand-over message on the Linux socket: dwData (u32 LE), cbData (u32 LE), then
// cbData payload bytes. The listener reads a message piece by piece and asks after each piece how it
// stands, so that it never reads past the message's end nor takes in a payload above the bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kavet::platform {

inline constexpr size_t HANDOVER_HEAD_SIZE = 8;
// Largest payload the listener reads: well above any command line the system lets a program have.
inline constexpr std::uint32_t MAX_HANDOVER_PAYLOAD = 4u << 20;

struct HandOverFrame {
    enum class State { Partial, Complete, TooLarge };
    State state;
    size_t missing;  // bytes still to come while Partial; 0 otherwise
};

// How the bytes received so far stand (never more than the message: the listener reads no further).
HandOverFrame handover_frame(std::string_view received);

struct HandOverMessage {
    std::uint32_t dw_data;
    std::span<const std::byte> payload;
};
// The fields of a Complete message.
HandOverMessage handover_message(std::string_view complete);

}  // namespace kavet::platform
