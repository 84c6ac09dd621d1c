/*
 * Tests the zip checks and unpacking used for zip packages. zip_entry_stays_inside decides from an
 * entry name alone whether the entry may be written. extract_zip unpacks a package into an
 * existing folder and refuses escaping names, unreadable archives, entries failing their checksum
 * or exceeding their declared size, entries sharing data, totals above a bound, and repeated
 * names. Archives come from make_zip, and several are then patched byte by byte at zip header
 * fields to build the damaged cases. tree lists a folder so each test can show what was, or was
 * not, written.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "install_zips.hpp"
#include "plugins/updater/zip.hpp"

namespace kavet::plugins::updater {
namespace {

using namespace fixtures;

// Returns sorted paths relative to root, with "/" appended to folders, so listings compare equal
// whatever order the iterator used.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        names.push_back(fs::relative(entry.path(), root).generic_string() + (entry.is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

std::string text_of(const fs::path& file) {
    const Bytes bytes = read_file(file);
    return std::string(bytes.begin(), bytes.end());
}

// A dot sequence that is not a whole ".." component stays inside, as do a backslash inside a name
// and "1:x". A name leaves the folder when it is empty, has any ".." component under either slash,
// starts with / or \, or starts with a letter and a colon in either case. "a\\b.exe" stays inside,
// but "a\\..\\..\\x.exe" leaves because backslash also separates components.
TEST(ZipEntryPath, StaysInsideTheFolder) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"setup.exe", true},       {"sub/setup.exe", true},   {"sub/", true},
        {"a..b.exe", true},        {"..x", true},             {".../y", true},
        {"./a", true},             {"a\\b.exe", true},        {"1:x", true},
        {"", false},               {"..", false},             {"../x.exe", false},
        {"a/../../x.exe", false},  {"a/..", false},           {"/tmp/x.exe", false},
        {"\\x.exe", false},        {"..\\x.exe", false},      {"a\\..\\..\\x.exe", false},
        {"C:/x.exe", false},       {"c:x.exe", false},        {"C:\\x.exe", false},
    };
    for (const auto& [name, inside] : cases) EXPECT_EQ(zip_entry_stays_inside(name), inside) << name;
}

// Folders come both from the explicit "docs/" entry and from the path of "lib/deep/data.bin". The
// 200000-byte file must be restored whole, and unpacked files get mode 0700.
TEST(ExtractZip, UnpacksFilesAndFoldersWhole) {
    ScratchDir scratch;
    const Bytes zip = make_zip(scratch.path(), {{"setup.exe", "MZ installer"},
                                                {"docs/", ""},
                                                {"docs/readme.txt", "read me"},
                                                {"lib/deep/data.bin", std::string(200000, 'x')}});
    const fs::path out = scratch.path() / "out";
    fs::create_directory(out);
    ASSERT_TRUE(extract_zip(zip, out));
    EXPECT_EQ(tree(out), (std::vector<std::string>{"docs/", "docs/readme.txt", "lib/", "lib/deep/",
                                                   "lib/deep/data.bin", "setup.exe"}));
    EXPECT_EQ(text_of(out / "setup.exe"), "MZ installer");
    EXPECT_EQ(text_of(out / "lib/deep/data.bin"), std::string(200000, 'x'));
    struct stat st {};
    ASSERT_EQ(stat((out / "setup.exe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(ExtractZip, AnEntryLeavingTheFolderWritesNothing) {
    // Each bad name gets its own scratch folder. Because out sits two levels down, "../x.exe" and
    // "sub/../../x.exe" would land at scratch/a/x.exe, inside the tree compared before and after.
    // The absolute name is checked at /tmp separately.
    for (const std::string bad : {"../x.exe", "sub/../../x.exe", "/tmp/kavet-abs-x.exe", "C:/x.exe", "..\\x.exe"}) {
        SCOPED_TRACE(bad);
        ScratchDir scratch;
        const Bytes zip = make_zip(scratch.path(), {{"good.txt", "fine"}, {bad, "MZ evil"}});
        const fs::path out = scratch.path() / "a" / "out";
        fs::create_directories(out);
        const auto before = tree(scratch.path());
        const auto result = extract_zip(zip, out);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), UpdaterError::Kind::Extract);
        // The diag escapes a backslash, so "..\\x.exe" is expected with it doubled.
        EXPECT_EQ(result.error().diag().compact(), "Extract(UnsafePath(\"" + std::string(bad == "..\\x.exe" ? "..\\\\x.exe" : bad) + "\"))");
        EXPECT_EQ(tree(scratch.path()), before);
        EXPECT_FALSE(fs::exists("/tmp/kavet-abs-x.exe"));
    }
}

TEST(ExtractZip, UnreadableArchivesFailWithExtract) {
    ScratchDir scratch;
    const Bytes good = make_zip(scratch.path(), {{"setup.exe", "MZ installer"}});
    // Two archives: a bare zip marker followed by text, and the first half of a valid archive,
    // which loses its central directory at the end. Both are reported as a ZipError.
    const std::vector<Bytes> bad = {
        to_bytes("PK\x03\x04 not really a zip"),
        Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)),
    };
    for (const auto& zip : bad) {
        const auto result = extract_zip(zip, scratch.path());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), UpdaterError::Kind::Extract);
        EXPECT_TRUE(result.error().diag().compact().starts_with("Extract(ZipError { code: ")) << result.error().diag().compact();
    }
}

TEST(ExtractZip, ACorruptEntryLeavesNoFileThatLooksWhole) {
    ScratchDir scratch;
    const std::string payload(100000, 'p');
    // Storing keeps the payload verbatim in the archive, so std::search can find it by its first
    // 64 bytes. Flipping one bit 5000 bytes in breaks its checksum. first.txt is still unpacked,
    // but no setup.exe is left behind.
    Bytes zip = make_zip(scratch.path(), {{"first.txt", "first"}, {"setup.exe", payload}}, /*store=*/true);
    // Damage the stored installer's data: its checksum no longer matches.
    auto at = std::search(zip.begin(), zip.end(), payload.begin(), payload.begin() + 64);
    ASSERT_NE(at, zip.end());
    at[5000] ^= 0x20;
    const fs::path out = scratch.path() / "out";
    fs::create_directory(out);
    const auto result = extract_zip(zip, out);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), UpdaterError::Kind::Extract);
    EXPECT_EQ(tree(out), std::vector<std::string>{"first.txt"});
}

// Writes `value` as four little-endian bytes at `at`.
void put_u32(Bytes& bytes, size_t at, uint32_t value) {
    // Shifts by 0, 8, 16 and 24 bits and keeps the low byte each time; at() throws rather than
    // write past the end.
    for (int i = 0; i < 4; ++i) bytes.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(value >> (8 * i));
}

TEST(ExtractZip, AnEntryInflatingPastItsDeclaredSizeFailsAtThatSize) {
    ScratchDir scratch;
    // 4 MiB of one repeated byte deflates to a small stream. After the patch, unpacking must stop
    // with SizeMismatch at the declared 1000 bytes and leave no setup.exe.
    Bytes zip = make_zip(scratch.path(), {{"first.txt", "first"}, {"setup.exe", std::string(4 << 20, 'z')}});
    // Both headers of setup.exe now claim 1000 bytes; its data still inflates to 4 MiB.
    const std::string name = "setup.exe";
    size_t patched = 0;
    for (auto at = zip.begin(); (at = std::search(at, zip.end(), name.begin(), name.end())) != zip.end(); ++at) {
        const auto offset = static_cast<size_t>(at - zip.begin());
        // The name follows a 46-byte fixed central directory header or a 30-byte local header.
        // Checking "PK" and the third signature byte at that distance tells which one it is. The
        // uncompressed size field is at +24 in the first and +22 in the second.
        if (offset >= 46 && zip[offset - 46] == 'P' && zip[offset - 45] == 'K' && zip[offset - 44] == 1)
            put_u32(zip, offset - 46 + 24, 1000), ++patched;  // central directory entry
        else if (offset >= 30 && zip[offset - 30] == 'P' && zip[offset - 29] == 'K' && zip[offset - 28] == 3)
            put_u32(zip, offset - 30 + 22, 1000), ++patched;  // local header
    }
    // Exactly two patches show the name was found only in the two headers.
    ASSERT_EQ(patched, 2u);
    const fs::path out = scratch.path() / "out";
    fs::create_directory(out);
    const auto result = extract_zip(zip, out);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().diag().compact(), "Extract(SizeMismatch { name: \"setup.exe\", declared: 1000 })");
    EXPECT_EQ(tree(out), std::vector<std::string>{"first.txt"});
}

// The offset of the central directory entry of `name`.
size_t directory_entry(const Bytes& zip, const std::string& name) {
    for (auto at = zip.begin(); (at = std::search(at, zip.end(), name.begin(), name.end())) != zip.end(); ++at) {
        const auto offset = static_cast<size_t>(at - zip.begin());
        if (offset >= 46 && zip[offset - 46] == 'P' && zip[offset - 45] == 'K' && zip[offset - 44] == 1) return offset - 46;
    }
    // Throws so that a test whose archive lacks the entry stops at once instead of patching offset
    // 0.
    throw std::runtime_error("no directory entry for " + name);
}

TEST(ExtractZip, EntriesThatShareTheirDataWriteNothing) {
    struct Case {
        const char* what;
        uint32_t offset_of_b;  // where b.bin's directory entry says its local header is
        std::string diag;
    };
    // a.bin is first, so its local header is at 0. Pointing b.bin there makes both entries read
    // one stream. a.bin's local header takes 30 bytes plus 5 name bytes, so offset 40 lies inside
    // its data.
    const std::vector<Case> cases = {
        // One deflated stream unpacked twice over: the shape of a zip bomb.
        {"the same data", 0, "Extract(OverlappingEntries { first: \"a.bin\", second: \"b.bin\" })"},
        // A place inside a.bin's data, where no local header is.
        {"inside another", 40, "Extract(UnreadableDirectory)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        const std::string data(1 << 20, 'z');
        Bytes zip = make_zip(scratch.path(), {{"a.bin", data}, {"b.bin", data}});
        // Offset 42 of a central directory entry holds its local header offset.
        put_u32(zip, directory_entry(zip, "b.bin") + 42, c.offset_of_b);
        const fs::path out = scratch.path() / "out";
        fs::create_directory(out);
        const auto result = extract_zip(zip, out);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().diag().compact(), c.diag);
        // In both cases out stays empty, so the overlap and header checks run before anything is
        // written.
        EXPECT_TRUE(tree(out).empty());
    }
}

TEST(ExtractZip, APackageDeclaringMoreThanTheBoundWritesNothing) {
    ScratchDir scratch;
    // Two 600-byte entries declare 1200 bytes in all. A bound of 1000 refuses the archive before
    // writing, and a bound equal to the total, 1200, is accepted.
    const Bytes zip = make_zip(scratch.path(), {{"a.bin", std::string(600, 'a')}, {"b.bin", std::string(600, 'b')}});
    const fs::path out = scratch.path() / "out";
    fs::create_directory(out);
    const auto result = extract_zip(zip, out, 1000);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().diag().compact(), "Extract(TooLarge { declared: 1200, bound: 1000 })");
    EXPECT_TRUE(tree(out).empty());
    ASSERT_TRUE(extract_zip(zip, out, 1200));
    // The default bound is 1 GiB.
    EXPECT_EQ(MAX_UNPACKED_SIZE, uint64_t{1} << 30);
}

TEST(ExtractZip, ADuplicateEntryDoesNotOverwrite) {
    ScratchDir scratch;
    Bytes zip = make_zip(scratch.path(), {{"setup.exe", "one"}, {"setup.exf", "two"}}, /*store=*/true);
    // libzip adds no second entry of the same name: rename the second one in place.
    const std::string from = "setup.exf";
    // Index 8 is the last character of "setup.exf", so both header copies of the name become
    // "setup.exe". The search resumes at the patched spot without advancing, and it ends because
    // each match is rewritten.
    for (auto at = zip.begin(); (at = std::search(at, zip.end(), from.begin(), from.end())) != zip.end();)
        at[8] = 'e';
    const auto result = extract_zip(zip, scratch.path() / "");
    ASSERT_FALSE(result);
    // The first entry is written and the repeated name is refused, so the file keeps "one".
    EXPECT_EQ(text_of(scratch.path() / "setup.exe"), "one");
}

}  // namespace
}  // namespace kavet::plugins::updater
