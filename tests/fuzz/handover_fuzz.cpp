// libFuzzer target for the hand-over payload decoder: any bytes give a working directory and
// arguments that are valid UTF-8 without NUL or "|", and encoding them again decodes to the same
// (a sender always has at least its program name among the arguments).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "platform/single_instance.hpp"
#include "support/utf8.hpp"

using kavet::platform::decode_second_instance_payload;
using kavet::platform::encode_second_instance_payload;

namespace {

bool clean(std::string_view text) {
    return kavet::support::is_valid_utf8(text) && text.find('\0') == std::string_view::npos &&
           text.find('|') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto decoded = decode_second_instance_payload(std::as_bytes(std::span(data, size)));
    if (!clean(decoded.cwd)) std::abort();
    for (const auto& arg : decoded.args)
        if (!clean(arg)) std::abort();
    if (decoded.args.empty()) return 0;
    const std::string again = encode_second_instance_payload(decoded.cwd, decoded.args);
    if (!(decode_second_instance_payload(std::as_bytes(std::span(again))) == decoded)) std::abort();
    return 0;
}
