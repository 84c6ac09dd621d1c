// gen_bundle_kind PROGRAM.exe CODE: writes the installer kind CODE (three letters, e.g. NSS) into the
// ".kvbndl" section of a linked Windows program, after its marker "KVBT", where the app facility
// reads it back at run time. Only those three bytes of the file change; a file without the section
// or the marker is left alone and reported.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view SECTION = ".kvbndl";
constexpr std::string_view MARKER = "KVBT";
constexpr size_t SECTION_ENTRY_SIZE = 40;

uint32_t le32(const char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

uint16_t le16(const char* p) {
    return static_cast<uint16_t>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8));
}

bool read_at(std::fstream& file, uint64_t offset, char* out, size_t size) {
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(out, static_cast<std::streamsize>(size));
    return static_cast<size_t>(file.gcount()) == size;
}

// The file offset of the section's first byte, or an error text.
std::string find_section(std::fstream& file, uint64_t& offset) {
    std::array<char, 64> dos{};
    if (!read_at(file, 0, dos.data(), dos.size()) || dos[0] != 'M' || dos[1] != 'Z') return "not a PE program file";
    const uint32_t pe = le32(&dos[0x3c]);
    std::array<char, 24> coff{};  // "PE\0\0" and the file header
    if (!read_at(file, pe, coff.data(), coff.size()) || std::memcmp(coff.data(), "PE\0\0", 4) != 0)
        return "not a PE program file";
    const uint16_t sections = le16(&coff[6]);
    const uint64_t table = uint64_t{pe} + coff.size() + le16(&coff[20]);
    for (uint16_t i = 0; i < sections; ++i) {
        std::array<char, SECTION_ENTRY_SIZE> entry{};
        if (!read_at(file, table + i * SECTION_ENTRY_SIZE, entry.data(), entry.size())) return "truncated section table";
        if (std::string_view(entry.data(), strnlen(entry.data(), 8)) != SECTION) continue;
        if (le32(&entry[16]) < MARKER.size() + 4) return "the section " + std::string(SECTION) + " is too small";
        offset = le32(&entry[20]);
        return {};
    }
    return "no section " + std::string(SECTION);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::strlen(argv[2]) != 3) {
        std::fprintf(stderr, "usage: gen_bundle_kind PROGRAM.exe CODE (three letters)\n");
        return 2;
    }
    std::fstream file(argv[1], std::ios::in | std::ios::out | std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "gen_bundle_kind: cannot open %s\n", argv[1]);
        return 1;
    }
    uint64_t offset = 0;
    if (auto problem = find_section(file, offset); !problem.empty()) {
        std::fprintf(stderr, "gen_bundle_kind: %s: %s\n", argv[1], problem.c_str());
        return 1;
    }
    std::array<char, 4> marker{};
    if (!read_at(file, offset, marker.data(), marker.size()) || std::string_view(marker.data(), 4) != MARKER) {
        std::fprintf(stderr, "gen_bundle_kind: %s: the section holds no marker %s\n", argv[1], MARKER.data());
        return 1;
    }
    file.seekp(static_cast<std::streamoff>(offset + MARKER.size()));
    file.write(argv[2], 3);
    file.flush();
    if (!file) {
        std::fprintf(stderr, "gen_bundle_kind: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
