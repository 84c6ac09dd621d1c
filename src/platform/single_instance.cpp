/*
 * Builds the three object names from an identifier and turns a hand-over into a flat payload and
 * back. The encoder joins the cwd and the arguments with "|" and ends with one NUL. The decoder
 * cuts at the first NUL, repairs UTF-8 and splits at every "|"; the first piece becomes the cwd.
 */
#include "platform/single_instance.hpp"

#include <algorithm>

#include "support/utf8.hpp"

namespace kavet::platform {

SingleInstanceNames single_instance_names(std::string_view identifier) {
    std::string id(identifier);
    // The aggregate's field order is mutex, window_class, window_title, so "-sim", "-sic" and
    // "-siw" fill them in that order.
    return {id + "-sim", id + "-sic", id + "-siw"};
}

std::string encode_second_instance_payload(std::string_view cwd, std::span<const std::string> args) {
    std::string out(cwd);
    out += '|';
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += '|';
        out += args[i];
    }
    // The NUL is part of the string's size, so a sender that uses payload.size() as cbData
    // includes it.
    out += '\0';
    return out;
}

SecondInstanceArgs decode_second_instance_payload(std::span<const std::byte> data) {
    const auto* first = reinterpret_cast<const char*>(data.data());
    const char* end = std::find(first, first + data.size(), '\0');
    const std::string text = support::utf8_lossy(std::string_view(first, static_cast<size_t>(end - first)));

    SecondInstanceArgs out;
    if (text.empty()) return out;
    size_t start = 0;
    bool is_cwd = true;
    for (;;) {
        size_t bar = text.find('|', start);
        // When no bar is left, npos takes the rest: "a|" gives the cwd "a" and one empty argument.
        std::string piece = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (is_cwd) {
            out.cwd = std::move(piece);
            is_cwd = false;
        } else {
            out.args.push_back(std::move(piece));
        }
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return out;
}

}  // namespace kavet::platform
