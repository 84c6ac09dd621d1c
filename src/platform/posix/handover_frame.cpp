/*
 * Reads the 8-byte little-endian head of a hand-over message to tell how far a buffer has come
 * and, once Complete, splits it into dwData and a payload span pointing into the caller's buffer.
 */
#include "platform/posix/handover_frame.hpp"

namespace kavet::platform {

namespace {

// Least significant byte first.
std::uint32_t get_u32(std::string_view in) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    return v;
}

}  // namespace

HandOverFrame handover_frame(std::string_view received) {
    if (received.size() < HANDOVER_HEAD_SIZE)
        return {HandOverFrame::State::Partial, HANDOVER_HEAD_SIZE - received.size()};
    const std::uint32_t cb_data = get_u32(received.substr(4));
    if (cb_data > MAX_HANDOVER_PAYLOAD) return {HandOverFrame::State::TooLarge, 0};
    // Example: cbData 10 makes the message 18 bytes; with 12 received the result is Partial with 6
    // missing.
    const size_t total = HANDOVER_HEAD_SIZE + cb_data;
    if (received.size() >= total) return {HandOverFrame::State::Complete, 0};
    return {HandOverFrame::State::Partial, total - received.size()};
}

HandOverMessage handover_message(std::string_view complete) {
    const std::uint32_t cb_data = get_u32(complete.substr(4));
    return {get_u32(complete), std::as_bytes(std::span(complete.data() + HANDOVER_HEAD_SIZE, cb_data))};
}

}  // namespace kavet::platform
