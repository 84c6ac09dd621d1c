/*
 * Test fixtures for the updater tests: a private temporary folder removed recursively when its
 * owner goes, whole-file byte reads and writes, an environment variable overridden for one scope
 * and then restored, and a child program run through the PATH and waited for. Signer builds on
 * run_program and the file helpers: its constructor runs minisign to put key.pub and key.sec in
 * its folder, and signature_text later writes each package to a numbered file there and reads back
 * the .minisig file that minisign writes next to it. The key files must exist before any signing,
 * so a Signer is usable only once its constructor returns.
 */
#include "verify_signer.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/system.hpp"
#include "support/base64.hpp"

// posix_spawnp takes the environment explicitly; passing the process's own environ makes each
// child see the current variables, including those a ScopedEnv has set.
extern char** environ;

namespace kavet::plugins::updater::fixtures {

ScratchDir::ScratchDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so after the call the string's own buffer
    // holds the created folder's path.
    std::string pattern = (platform::temp_dir() / "kavet-updater-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

Bytes read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    // The stream buffer iterator copies every byte, whitespace included; an empty file gives an
    // empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& file, std::span<const uint8_t> bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // Truncation lets shorter content replace a longer file; a failed open or write shows up in
    // the stream state checked next.
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string base64(std::string_view text) {
    return support::base64_encode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // Keeps the earlier value, or its absence, for the destructor; only the pointer to the name is
    // stored, so the caller's string must outlive this object.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value->c_str(), 1) : unsetenv(name);
}

ScopedEnv::~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

int run_program(const std::vector<std::string>& argv, const fs::path& cwd) {
    std::vector<char*> args;
    // posix_spawnp wants non-const char pointers; they point into the caller's strings, which stay
    // alive for the whole call, and the list ends with the null entry it requires.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's descriptors 0 and 1 both open /dev/null, so it reads no input and prints nothing
    // into the test output, while descriptor 2 is inherited.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // An empty path leaves the child in the current folder.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    // The call returns an error number instead of setting errno; the actions are destroyed before
    // checking it so they are released on both paths.
    const int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) throw std::runtime_error("cannot start " + argv[0]);
    int status = 0;
    // Calls waitpid again for as long as it reports failure, for example when interrupted, until
    // the child's status is collected.
    while (waitpid(pid, &status, 0) < 0) {
    }
    // A normal exit returns the program's code; a killed child returns 128 plus the signal, so
    // signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Signer::Signer(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_);
    // -W makes a key with no password, so later signing runs need no input.
    if (run_program({"minisign", "-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()}) != 0)
        throw std::runtime_error("minisign -G failed");
}

std::string Signer::pubkey_text() const {
    const Bytes bytes = read_file(dir_ / "key.pub");
    return std::string(bytes.begin(), bytes.end());
}

std::string Signer::signature_text(std::span<const uint8_t> package, bool legacy,
                                   const std::string& trusted_comment) const {
    // The counter is shared by every Signer and thread, so no two calls write the same file; the
    // first call writes package-0 and reads package-0.minisig.
    static std::atomic<int> counter{0};
    const fs::path file = dir_ / ("package-" + std::to_string(counter++));
    write_file(file, package);
    std::vector<std::string> argv = {"minisign", "-S", "-s", (dir_ / "key.sec").string(), "-m", file.string(),
                                     "-t", trusted_comment};
    // -l asks minisign for a legacy signature of the raw bytes instead of a prehashed one.
    if (legacy) argv.push_back("-l");
    if (run_program(argv) != 0) throw std::runtime_error("minisign -S failed");
    // minisign writes the signature beside the message with .minisig appended to its name.
    const Bytes sig = read_file(file.string() + ".minisig");
    return std::string(sig.begin(), sig.end());
}

}  // namespace kavet::plugins::updater::fixtures
