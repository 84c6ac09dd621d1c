/*
 * Tests how the updater turns a downloaded package into a started installer. It covers how the
 * first bytes of a package pick its kind, and how install_package writes an installer or an
 * unpacked zip into a fresh private folder under TMPDIR and hands a command to the hand-over. It
 * also checks that the real POSIX launcher detaches what it starts. The InstallPackage fixture
 * points TMPDIR at a scratch folder and unsets SYSTEMROOT. It replaces the hand-over's launch and
 * exit, and the update's hook, with lambdas that only record events, so tests can check the order
 * hook, launch, exit and inspect the recorded command; a failure must leave that record empty.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "install_zips.hpp"
#include "platform/installer.hpp"
#include "plugins/updater/install.hpp"

namespace kavet::plugins::updater {
namespace {

using namespace fixtures;
using Type = InstallerKind::Type;

// Returns the permission bits including setuid, setgid and sticky (mask 07777), or 0 when stat
// fails, so a missing path never matches an expected mode such as 0700.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Lists only the direct children, in whatever order directory_iterator yields them; the tests use
// it mostly to count the per-attempt folders under the temporary folder.
std::vector<fs::path> entries(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
    return out;
}

// Gives each test its own scratch folder and environment. The members are constructed in
// declaration order, so scratch_ exists before tmpdir_'s initialiser reads its path.
class InstallPackage : public ::testing::Test {
protected:
    // TMPDIR points into the scratch folder, so every installer folder lands under temp().
    // SYSTEMROOT is unset, so msiexec is named bare unless a test sets it.
    InstallPackage() : tmpdir_("TMPDIR", (scratch_.path() / "tmp").string()), systemroot_("SYSTEMROOT", std::nullopt) {
        // The folder must exist before any install. UnwritableTemporaryFolderIsIo gets its Io
        // error by pointing TMPDIR at a folder that was never made.
        fs::create_directory(scratch_.path() / "tmp");
        update_.package_name = "Kavet";
        update_.version = "1.0.8";
        update_.args = {"/opt/kavet/kavet"};
        update_.before_exit = [this] { events_.push_back("hook"); };
        // Records the command instead of starting a process, so tests can read the file, the
        // argument words and the command-line text from launched_. Each call replaces the previous
        // record.
        hand_over_.launch = [this](const fs::path& file, const std::vector<std::string>& args, const std::string& text) {
            events_.push_back("launch");
            launched_ = InstallerCommand{file, args, text};
        };
        // Records the status rather than ending the test process, so the test can go on to check
        // what happened.
        hand_over_.exit = [this](int status) { events_.push_back("exit " + std::to_string(status)); };
    }

    fs::path temp() const { return scratch_.path() / "tmp"; }
    std::expected<void, UpdaterError> install(const Bytes& package) {
        return install_package(update_, package, hand_over_);
    }
    // Checks both the error kind and that none of the hook, launch or exit steps ran, and prints
    // the compact diag on a mismatch. The ASSERT_FALSE only returns from this helper, so a test
    // can go on to inspect the folders.
    void expect_failure(const Bytes& package, UpdaterError::Kind kind) {
        auto result = install(package);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), kind) << result.error().diag().compact();
        EXPECT_TRUE(events_.empty()) << "no hook, no launch, no exit after a failure";
    }

    ScratchDir scratch_;
    ScopedEnv tmpdir_;
    ScopedEnv systemroot_;
    AvailableUpdate update_;
    HandOver hand_over_;
    std::vector<std::string> events_;
    // Holds the last command passed to launch; it stays empty when nothing was launched.
    std::optional<InstallerCommand> launched_;
};

// A zip is recognised by any of three four-byte PK markers, and also when a marker starts at byte
// 4 after "PK00". A marker cut short, another PK pair or empty input is Unknown. "MZ" alone is
// enough for Executable but "M" is not. The Msi signature must be complete: its first seven bytes
// alone give Unknown.
TEST(PackageKindOf, FirstBytes) {
    const std::vector<std::pair<std::string, PackageKind>> cases = {
        {std::string("PK\x03\x04", 4), PackageKind::Zip},
        {std::string("PK\x05\x06", 4), PackageKind::Zip},
        {std::string("PK\x07\x08", 4), PackageKind::Zip},
        {std::string("PK00PK\x03\x04", 8), PackageKind::Zip},
        {std::string("PK00PK\x03", 7), PackageKind::Unknown},
        {std::string("PK\x03", 3), PackageKind::Unknown},
        {std::string("PK\x01\x02", 4), PackageKind::Unknown},
        {"MZ", PackageKind::Executable},
        {"MZ\x90", PackageKind::Executable},
        {"M", PackageKind::Unknown},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", PackageKind::Msi},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A", PackageKind::Unknown},
        {"%PDF-1.7", PackageKind::Unknown},
        {"<!DOCTYPE html><html></html>", PackageKind::Unknown},
        {"", PackageKind::Unknown},
    };
    // The bytes are streamed on failure so the failing row can be told apart.
    for (const auto& [bytes, kind] : cases) EXPECT_EQ(package_kind(to_bytes(bytes)), kind) << bytes;
}

TEST_F(InstallPackage, ExecutableWithoutProgramArgumentsHandsOverAndExits) {
    const Bytes package = to_bytes("MZ\x90\x00 an installer");
    ASSERT_TRUE(install(package));
    // The hook runs before the launch, and exit with status 0 comes last.
    EXPECT_EQ(events_, (std::vector<std::string>{"hook", "launch", "exit 0"}));
    ASSERT_TRUE(launched_);
    // In the default mode with only the program path in update_.args, nothing follows /ARGS. The
    // program path itself is never passed on.
    EXPECT_EQ(launched_->parameter_text, "/P /R /UPDATE /ARGS");
    EXPECT_EQ(launched_->args, (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS"}));
    const fs::path dir = launched_->file.parent_path();
    EXPECT_EQ(dir.parent_path(), temp());
    // The folder is "<package_name>-<version>-updater-" plus six alphanumeric characters, for
    // example Kavet-1.0.8-updater-a1B2c3, directly under the temporary folder.
    EXPECT_TRUE(std::regex_match(dir.filename().string(), std::regex("Kavet-1\\.0\\.8-updater-[A-Za-z0-9]{6}")));
    EXPECT_EQ(launched_->file.filename(), "Kavet-1.0.8-installer.exe");
    EXPECT_EQ(read_file(launched_->file), package);
    // Both the folder and the written installer are owner-only.
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(launched_->file), 0700u);
}

TEST_F(InstallPackage, ProgramArgumentsAndInstallerArgumentsFollowTheMode) {
    // Everything after the program path is passed to the installer after /ARGS. In the text,
    // "--x=a b" and "/flag" come out quoted and plain does not.
    update_.args = {"/opt/kavet/kavet", "--x=a b", "/flag", "plain"};
    update_.installer_args = {"/D=C:\\Apps"};
    // Quiet mode swaps the /P word for /S. The installer_args are appended after the program
    // arguments, unquoted.
    update_.settings.windows = WindowsUpdaterSettings{InstallMode::Quiet, {}};
    ASSERT_TRUE(install(to_bytes("MZ")));
    EXPECT_EQ(launched_->parameter_text, R"(/S /R /UPDATE /ARGS "--x=a b" "/flag" plain /D=C:\Apps)");
    // Started directly, the installer gets the words it would read back from that command line.
    EXPECT_EQ(launched_->args, (std::vector<std::string>{"/S", "/R", "/UPDATE", "/ARGS", "--x=a b", "/flag", "plain",
                                                         "/D=C:\\Apps"}));
}

// An MSI is written as a .msi file and launched through msiexec, with its path as the second word.
// In LAUNCHAPPARGS the quoting is applied twice. For the argument say "hi", each quote is first
// doubled to give "say ""hi""". That whole value is then quoted again with every quote doubled,
// which gives ""say """"hi"""""". The args vector shows the words with one level of doubling
// removed.
TEST_F(InstallPackage, MsiGoesThroughTheSystemInstaller) {
    const Bytes package = to_bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi");
    update_.args = {"/opt/kavet/kavet", "--x=a b", "say \"hi\"", "plain"};
    ASSERT_TRUE(install(package));
    ASSERT_TRUE(launched_);
    EXPECT_EQ(launched_->file, "msiexec.exe");
    ASSERT_GE(launched_->args.size(), 2u);
    const fs::path msi = launched_->args[1];
    EXPECT_EQ(msi.filename(), "Kavet-1.0.8-installer.msi");
    EXPECT_EQ(read_file(msi), package);
    EXPECT_EQ(launched_->parameter_text,
              "/i " + msi.string() +
                  R"( /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="--x=""a b"" ""say """"hi"""""" plain")");
    // Started directly, the installer gets the words it would read back from that command line.
    EXPECT_EQ(launched_->args, (std::vector<std::string>{"/i", msi.string(), "/passive", "/promptrestart",
                                                         "AUTOLAUNCHAPP=True",
                                                         R"(LAUNCHAPPARGS=--x="a b" "say ""hi""" plain)"}));

    // With SYSTEMROOT set, msiexec is named by its full path under System32. This inner ScopedEnv
    // overrides the fixture's unset value for the rest of the test.
    ScopedEnv root("SYSTEMROOT", "C:\\Windows");
    ASSERT_TRUE(install(package));
    EXPECT_EQ(launched_->file, "C:\\Windows\\System32\\msiexec.exe");
}

// Two installs of identical bytes get distinct random folders. The second attempt does not remove
// the first, so two entries remain.
TEST_F(InstallPackage, EachAttemptMakesANewFolder) {
    ASSERT_TRUE(install(to_bytes("MZ")));
    const fs::path first = launched_->file;
    ASSERT_TRUE(install(to_bytes("MZ")));
    EXPECT_NE(launched_->file.parent_path(), first.parent_path());
    EXPECT_EQ(entries(temp()).size(), 2u);
}

// The archive lists readme.txt, setup.msi, then setup.exe. The test finds the expected installer
// as the first .exe or .msi in the unpacked folder's listing. An .exe is launched directly with
// the default words; an .msi goes through msiexec with its path as the second word.
TEST_F(InstallPackage, ZipTakesTheFirstTopLevelInstallerListed) {
    const Bytes zip = make_zip(scratch_.path(), {{"readme.txt", "r"}, {"setup.msi", "msi"}, {"setup.exe", "exe"}});
    ASSERT_TRUE(install(zip));
    ASSERT_TRUE(launched_);
    const auto dirs = entries(temp());
    ASSERT_EQ(dirs.size(), 1u);
    std::optional<fs::path> first;
    for (const auto& e : entries(dirs[0]))
        if (!first && (e.extension() == ".exe" || e.extension() == ".msi")) first = e;
    ASSERT_TRUE(first);
    if (first->extension() == ".exe") {
        EXPECT_EQ(launched_->file, *first);
        EXPECT_EQ(launched_->parameter_text, "/P /R /UPDATE /ARGS");
    } else {
        EXPECT_EQ(launched_->file, "msiexec.exe");
        EXPECT_EQ(launched_->args.at(1), first->string());
    }
    EXPECT_EQ(events_, (std::vector<std::string>{"hook", "launch", "exit 0"}));
}

// Three archives without a usable installer. In the first it sits only in a subfolder. In the
// second, .EXE and .Msi differ in case, and ".exe" has no extension as a path. In the third,
// setup.exe is a folder.
TEST_F(InstallPackage, ZipWithoutATopLevelInstaller) {
    expect_failure(make_zip(scratch_.path(), {{"bin/setup.exe", "MZ"}, {"readme.txt", "r"}}),
                   UpdaterError::Kind::BinaryNotFoundInArchive);
    expect_failure(make_zip(scratch_.path(), {{"SETUP.EXE", "MZ"}, {"setup.Msi", "x"}, {".exe", "x"}}),
                   UpdaterError::Kind::BinaryNotFoundInArchive);
    expect_failure(make_zip(scratch_.path(), {{"setup.exe/", ""}, {"setup.exe/inner.txt", "x"}}),
                   UpdaterError::Kind::BinaryNotFoundInArchive);
}

// setup.exe is listed before the escaping entry, yet the new folder stays empty. The unsafe name
// is therefore refused before any file is written, and nothing appears beside the folder.
TEST_F(InstallPackage, ZipEntryOutsideItsFolderWritesNothingOutside) {
    expect_failure(make_zip(scratch_.path(), {{"setup.exe", "MZ"}, {"../x.exe", "MZ evil"}}),
                   UpdaterError::Kind::Extract);
    const auto dirs = entries(temp());
    ASSERT_EQ(dirs.size(), 1u);  // the new folder stays, empty
    EXPECT_TRUE(entries(dirs[0]).empty());
    EXPECT_FALSE(fs::exists(temp() / "x.exe"));
}

// HTML, PDF and a cut-short PK marker are refused by kind before any folder is made. A full zip
// marker followed by junk passes the kind check and fails only while unpacking, after its folder
// was made, which is why one entry remains.
TEST_F(InstallPackage, OtherBytesAreNoInstaller) {
    expect_failure(to_bytes("<!DOCTYPE html><html><body>hi</body></html>"), UpdaterError::Kind::InvalidUpdaterFormat);
    expect_failure(to_bytes("%PDF-1.7"), UpdaterError::Kind::InvalidUpdaterFormat);
    expect_failure(to_bytes("PK\x03"), UpdaterError::Kind::InvalidUpdaterFormat);
    expect_failure(to_bytes(std::string("PK\x03\x04 broken", 11)), UpdaterError::Kind::Extract);
    EXPECT_EQ(entries(temp()).size(), 1u);  // only the broken zip's folder
}

// TMPDIR names a folder that was never created. This inner ScopedEnv replaces the fixture's value
// for this test.
TEST_F(InstallPackage, UnwritableTemporaryFolderIsIo) {
    ScopedEnv missing("TMPDIR", (scratch_.path() / "missing").string());
    expect_failure(to_bytes("MZ"), UpdaterError::Kind::Io);
}

// The real launcher: the installer runs on its own, with the arguments, standard input from
// /dev/null, a session of its own and none of our other descriptors.
TEST(LaunchInstaller, StartsTheFileDetached) {
    ScratchDir scratch;
    const fs::path script = scratch.path() / "installer";
    // Each observation goes to a .tmp file, and the files are renamed at the end with session
    // last, so once "session" exists all four are complete. In /proc/<pid>/stat the first field is
    // the process id and the sixth the session id, so equal values mean a session leader.
    const std::string text =
        "#!/bin/sh\n"
        "d=$(dirname \"$0\")\n"
        "printf '%s\\n' \"$@\" > \"$d/args.tmp\"\n"
        "readlink /proc/$$/fd/0 > \"$d/stdin.tmp\"\n"
        "ls /proc/self/fd | sort -n | tr '\\n' ' ' > \"$d/fds.tmp\"\n"
        "awk '{print ($1 == $6) ? \"leader\" : \"member\"}' /proc/$$/stat > \"$d/session.tmp\"\n"
        "for f in args stdin fds session; do mv \"$d/$f.tmp\" \"$d/$f\"; done\n";
    ASSERT_TRUE(platform::write_new_file(script, to_bytes(text)));
    // The descriptor stays open across the launch, so the fds check shows the launcher itself
    // keeps it from the child.
    const int stray = ::open("/dev/null", O_RDONLY);  // without close-on-exec
    // The word "a b" with its literal quotes arrives as one unchanged argument, and the text
    // argument plays no part on POSIX.
    platform::launch_installer(script, {"/P", "\"a b\"", "x"}, "ignored on POSIX");
    ::close(stray);
    // The launcher returns without waiting for the child, so the test polls every 20 ms for up to
    // 20 seconds until the last file appears.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(scratch.path() / "session") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto text_of = [&](const char* name) {
        const Bytes b = read_file(scratch.path() / name);
        return std::string(b.begin(), b.end());
    };
    ASSERT_TRUE(fs::exists(scratch.path() / "session"));
    // printf writes one line per argument, so three words give three lines.
    EXPECT_EQ(text_of("args"), "/P\n\"a b\"\nx\n");
    EXPECT_EQ(text_of("stdin"), "/dev/null\n");
    EXPECT_EQ(text_of("session"), "leader\n");
    // 0, 1, 2 and the one ls opens to read the folder.
    EXPECT_EQ(text_of("fds"), "0 1 2 3 ");
}

}  // namespace
}  // namespace kavet::plugins::updater
