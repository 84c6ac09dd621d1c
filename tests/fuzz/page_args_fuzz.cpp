// libFuzzer target for the request options a page passes to the updater's commands: the input is a
// call's arguments as JSON text. Any arguments must give an answer or the page's error text, never
// an exception; accepted headers keep their text exactly, and a timeout stays within its bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "plugins/updater/page_args.hpp"

using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const json args = json::parse(data, data + size, nullptr, false);
    if (args.is_discarded()) return 0;
    try {
        const auto headers = kavet::plugins::updater::headers_arg(args);
        if (!headers && !headers.error().starts_with("invalid argument `headers`: expected ")) std::abort();
        if (headers && *headers) {
            const json& given = args.at("headers");
            size_t i = 0;
            for (const auto& [name, value] : **headers) {
                const bool same = given.is_object() ? given.at(name) == value
                                                    : given.at(i)[0] == name && given.at(i)[1] == value;
                if (!same) std::abort();
                ++i;
            }
            if (i != given.size()) std::abort();
        }
        const auto timeout = kavet::plugins::updater::timeout_arg(args);
        if (!timeout && !timeout.error().starts_with("invalid argument `timeout`: expected ")) std::abort();
        if (timeout && *timeout && (**timeout).count() > INT32_MAX) std::abort();
    } catch (...) {
        std::abort();  // a page's arguments must never end its call with an exception
    }
    return 0;
}
