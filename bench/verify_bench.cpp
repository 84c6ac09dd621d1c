// Verifying a 256 MiB package against a minisign signature, prehashed ("ED") and legacy ("Ed"), each
// beside the hash that its verification runs over the whole package: BLAKE2b-512 for "ED" (the signature
// covers the package's BLAKE2b-512 digest), SHA-512 for "Ed" (Ed25519 hashes the whole message with
// SHA-512). Everything beyond the hash is the fixed cost of one signature, so the ratios show what the
// verifier adds.
//   verify_bench [PAIRS]                      the package already in memory, as the update cycle holds
//                                             it after the download, signed with a throw-away key from
//                                             `minisign`; interleaved pairs (bench/paired.hpp), wall
//                                             and CPU time, default 10 pairs
//   verify_bench --once PACKAGE MINISIG PUB   reads the package into memory, verifies once there (the
//                                             program's path); exit 0 when good (verify-vs-minisign.sh
//                                             sets it beside `minisign -V`)
#include <sodium.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "paired.hpp"
#include "plugins/updater/verify.hpp"
#include "support/base64.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kavet::plugins::updater::verify_package;

constexpr size_t PACKAGE_SIZE = size_t{256} << 20;

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text(in ? fs::file_size(file) : 0, '\0');
    if (!in || !in.read(text.data(), static_cast<std::streamsize>(text.size())))
        throw std::runtime_error("cannot read " + file.string());
    return text;
}

std::string base64_of(const std::string& text) {
    return kavet::support::base64_encode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void run(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0 || waitpid(pid, &status, 0) < 0 ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("failed: " + argv[0] + " " + argv[1]);
    posix_spawn_file_actions_destroy(&actions);
}

// A 256 MiB package signed both ways with a throw-away key.
struct Fixture {
    std::vector<uint8_t> package;
    std::string pubkey, prehashed, legacy;  // Base64 forms, as the settings and the manifest hold them

    Fixture() : package(PACKAGE_SIZE) {
        for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
        char pattern[] = "/tmp/kavet-verify-bench-XXXXXX";
        const fs::path dir = mkdtemp(pattern);
        const std::string file = (dir / "package").string();
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(package.data()),
                                                    static_cast<std::streamsize>(package.size()));
        const std::string pub = (dir / "key.pub").string(), sec = (dir / "key.sec").string();
        run({"minisign", "-G", "-W", "-p", pub, "-s", sec});
        run({"minisign", "-S", "-s", sec, "-m", file, "-x", file + ".ED"});
        run({"minisign", "-S", "-l", "-s", sec, "-m", file, "-x", file + ".Ed"});
        pubkey = base64_of(read_text(pub));
        prehashed = base64_of(read_text(file + ".ED"));
        legacy = base64_of(read_text(file + ".Ed"));
        fs::remove_all(dir);
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

// One verification of the package with `signature`; the benchmark stops if it fails.
void verify_with(const std::string& signature) {
    const Fixture& f = fixture();
    if (!verify_package(f.package, signature, f.pubkey)) {
        std::fprintf(stderr, "verify_bench: the package did not verify\n");
        std::exit(1);
    }
}

void blake2b_512() {
    const Fixture& f = fixture();
    std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), f.package.data(), f.package.size(), nullptr, 0);
    asm volatile("" : : "r"(digest.data()) : "memory");
}

void sha_512() {
    const Fixture& f = fixture();
    std::array<uint8_t, crypto_hash_sha512_BYTES> digest{};
    crypto_hash_sha512(digest.data(), f.package.data(), f.package.size());
    asm volatile("" : : "r"(digest.data()) : "memory");
}

int verify_once(const char* package_file, const char* minisig_file, const char* pubkey_file) {
    // One buffer of the package's size, filled by one read and not zeroed first.
    const size_t size = fs::file_size(package_file);
    auto package = std::make_unique_for_overwrite<uint8_t[]>(size);
    std::ifstream in(package_file, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(package.get()), static_cast<std::streamsize>(size))) return 2;
    auto result = verify_package(std::span(package.get(), size), base64_of(read_text(minisig_file)),
                                 base64_of(read_text(pubkey_file)));
    if (result) return 0;
    std::fprintf(stderr, "%s\n", result.error().diag().compact().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--once") == 0) return verify_once(argv[2], argv[3], argv[4]);
    const int pairs = argc == 2 ? std::atoi(argv[1]) : 10;
    if (argc > 2 || pairs < 1) {
        std::fprintf(stderr, "usage: verify_bench [PAIRS] | verify_bench --once PACKAGE MINISIG PUBKEY\n");
        return 2;
    }
    if (sodium_init() < 0) return 1;
    const Fixture& f = fixture();
    using kavet::bench::Side;
    std::printf("Verifying a %zu MiB package in memory, %d interleaved pairs each, per verification:\n",
                PACKAGE_SIZE >> 20, pairs);
    kavet::bench::print_pairs(kavet::bench::run_pairs(Side{"ED (prehashed) verification", [&] { verify_with(f.prehashed); }},
                                                      Side{"BLAKE2b-512 alone", blake2b_512}, pairs),
                              "ms", 1e6);
    kavet::bench::print_pairs(kavet::bench::run_pairs(Side{"Ed (legacy) verification", [&] { verify_with(f.legacy); }},
                                                      Side{"SHA-512 alone", sha_512}, pairs),
                              "ms", 1e6);
    return 0;
}
