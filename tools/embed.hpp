// Helpers of the build-time generators that embed files as C++ data: reading a file, writing bytes as an
// array definition, and replacing the output file whole (a failed run leaves no partial file behind).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavet::tools {

inline std::optional<std::vector<uint8_t>> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// "constexpr uint8_t NAME[] = {0x1b, ...};" with sixteen bytes a line; needs <cstdint>. An empty array
// is written with one zero byte (C++ has no empty arrays): users take the size from `bytes`, not sizeof.
inline void write_array(std::ostream& out, std::string_view name, const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) {
        out << "constexpr uint8_t " << name << "[1] = {};\n";
        return;
    }
    out << "constexpr uint8_t " << name << "[] = {";
    char hex[8];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(hex, sizeof hex, "0x%02x,", static_cast<unsigned>(bytes[i]));
        out << (i % 16 == 0 ? "\n    " : " ") << hex;
    }
    out << "\n};\n";
}

// Writes `text` to a temporary file beside `path`, then renames it over `path`.
inline bool replace_file(const std::filesystem::path& path, const std::string& text) {
    const std::filesystem::path temp = path.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temp, path, error);
    return !error;
}

}  // namespace kavet::tools
