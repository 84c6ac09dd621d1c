// Test helpers of the updater tests: scratch folders, files, programs run to the end, and a throw-away
// minisign key pair that signs packages with Debian's minisign command.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavet::plugins::updater::fixtures {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A new private folder in the temporary folder, removed with everything in it at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

Bytes read_file(const fs::path& file);
void write_file(const fs::path& file, std::span<const uint8_t> bytes);
Bytes to_bytes(std::string_view text);
std::string base64(std::string_view text);

// Sets (or, with nothing, removes) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Runs `argv` (looked up in PATH) with standard input from /dev/null and returns its exit status.
int run_program(const std::vector<std::string>& argv, const fs::path& cwd = {});

class Signer {
public:
    // Makes a key pair without a password in `dir`.
    explicit Signer(const fs::path& dir);

    std::string pubkey_text() const;
    std::string pubkey_base64() const { return base64(pubkey_text()); }
    // The .minisig text for `package`: prehashed ("ED"), or legacy ("Ed") when asked.
    std::string signature_text(std::span<const uint8_t> package, bool legacy = false,
                               const std::string& trusted_comment = "timestamp:1700000000\tfile:package") const;
    // The manifest's form: the .minisig text in one-line Base64.
    std::string sign(std::span<const uint8_t> package, bool legacy = false) const {
        return base64(signature_text(package, legacy));
    }

private:
    fs::path dir_;
};

}  // namespace kavet::plugins::updater::fixtures
