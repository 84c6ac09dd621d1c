// libFuzzer target for the framing of hand-over messages on the Linux socket: the input's first byte
// picks the size of the pieces the stream arrives in, the rest is what a peer sends. Read as the
// listener reads, a message never takes in a byte past its end nor a payload above the bound, and a
// complete one decodes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/posix/handover_frame.hpp"
#include "platform/single_instance.hpp"

using namespace kavet::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = data[0] % 16 + 1;
    std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string received;
    for (;;) {
        const HandOverFrame frame = handover_frame(received);
        if (frame.state == HandOverFrame::State::TooLarge) {
            if (received.size() < HANDOVER_HEAD_SIZE || frame.missing != 0) std::abort();
            return 0;
        }
        if (frame.state == HandOverFrame::State::Complete) {
            const HandOverMessage message = handover_message(received);
            if (frame.missing != 0 || message.payload.size() + HANDOVER_HEAD_SIZE != received.size() ||
                message.payload.size() > MAX_HANDOVER_PAYLOAD)
                std::abort();
            if (message.dw_data == SECOND_INSTANCE_DW_DATA) decode_second_instance_payload(message.payload);
            return 0;
        }
        if (frame.missing == 0) std::abort();  // a partial message that wants nothing more never ends
        if (stream.empty()) return 0;          // the peer ended before its message did
        const size_t take = std::min({piece, frame.missing, stream.size()});
        received.append(stream.substr(0, take));
        stream.remove_prefix(take);
    }
}
