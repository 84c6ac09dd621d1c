/*
 * Wraps libbrotli's streaming decoder and encoder for whole buffers. Each call owns one library
 * state through a unique_ptr with the matching destroy call, pushes its input through fixed
 * 4,096-byte stack buffers, appends each round's output to a growing vector, and returns nothing
 * on any failure.
 */
#include "support/brotli.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <array>
#include <cstring>
#include <memory>

namespace kavet::support {

namespace {

constexpr size_t WORKING_BUFFER = 4096;

struct DecoderDeleter {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};
struct EncoderDeleter {
    void operator()(BrotliEncoderState* s) const { BrotliEncoderDestroyInstance(s); }
};

}  // namespace

std::optional<std::vector<uint8_t>> brotli_decode(std::span<const uint8_t> stream) {
    // Null allocator arguments select the library's default allocators.
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;
    std::vector<uint8_t> result;
    // Only a starting capacity; the vector grows past it as needed.
    result.reserve(stream.size());
    std::array<uint8_t, WORKING_BUFFER> in_buffer;
    std::array<uint8_t, WORKING_BUFFER> out_buffer;
    size_t consumed = 0;  // bytes of `stream` moved into the input buffer so far
    size_t available_in = 0;
    const uint8_t* next_in = in_buffer.data();
    for (;;) {
        // The input buffer is refilled only once the decoder has taken all of it; a 10,000-byte
        // stream goes in as 4,096, 4,096 and 1,808 bytes.
        if (available_in == 0 && consumed < stream.size()) {
            available_in = std::min(WORKING_BUFFER, stream.size() - consumed);
            std::memcpy(in_buffer.data(), stream.data() + consumed, available_in);
            consumed += available_in;
            next_in = in_buffer.data();
        }
        size_t available_out = out_buffer.size();
        uint8_t* next_out = out_buffer.data();
        const BrotliDecoderResult status =
            BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // Output is appended before the status is checked, since any round, including one that
        // reports NEEDS_MORE_OUTPUT, may have written some.
        result.insert(result.end(), out_buffer.data(), next_out);
        switch (status) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // One stream and nothing else: trailing bytes mean the stored value is damaged.
                if (available_in != 0 || consumed != stream.size()) return std::nullopt;
                return result;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                if (consumed == stream.size()) return std::nullopt;  // truncated
                break;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                // The next round hands the decoder a fresh, empty output buffer.
                break;
            default:
                return std::nullopt;
        }
    }
}

std::optional<std::vector<uint8_t>> brotli_encode(std::span<const uint8_t> data, int window_bits) {
    std::unique_ptr<BrotliEncoderState, EncoderDeleter> encoder(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr));
    // Out-of-range window bits give nothing before any parameter is set.
    if (!encoder || window_bits < BROTLI_MIN_WINDOW_BITS || window_bits > BROTLI_MAX_WINDOW_BITS) return std::nullopt;
    if (!BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, BROTLI_MAX_QUALITY) ||
        !BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_LGWIN, static_cast<uint32_t>(window_bits)) ||
        !BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_SIZE_HINT, static_cast<uint32_t>(data.size())))
        return std::nullopt;
    std::vector<uint8_t> out;
    size_t available_in = data.size();
    const uint8_t* next_in = data.data();
    std::array<uint8_t, WORKING_BUFFER> buffer;
    // Each round passes FINISH with whatever input remains and collects up to 4,096 bytes of
    // output, until the encoder reports the stream complete; an empty input still goes through
    // this loop and yields a complete stream.
    while (!BrotliEncoderIsFinished(encoder.get())) {
        size_t available_out = buffer.size();
        uint8_t* next_out = buffer.data();
        if (!BrotliEncoderCompressStream(encoder.get(), BROTLI_OPERATION_FINISH, &available_in, &next_in,
                                         &available_out, &next_out, nullptr))
            return std::nullopt;
        out.insert(out.end(), buffer.data(), next_out);
    }
    return out;
}

}  // namespace kavet::support
