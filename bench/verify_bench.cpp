// Verifying a 256 MiB package against a minisign signature, prehashed ("ED") and legacy ("Ed").
//   verify_bench [benchmark flags]            the package already in memory, as the update cycle holds
//                                             it after the download, signed with a throw-away key from
//                                             `minisign`; beside BLAKE2b-512 alone over the same bytes
//                                             (the hash that "ED" signs), with the ratios of the medians
//   verify_bench --once PACKAGE MINISIG PUB   reads the three files, verifies once; exit 0 when good
//                                             (verify-vs-minisign.sh times it beside `minisign -V`)
#include <benchmark/benchmark.h>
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
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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

void BM_VerifyPackage(benchmark::State& state) {
    const Fixture& f = fixture();
    const std::string& signature = state.range(0) ? f.legacy : f.prehashed;
    for (auto _ : state) {
        auto result = verify_package(f.package, signature, f.pubkey);
        if (!result) state.SkipWithError("verification failed");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.package.size()));
    state.SetLabel(state.range(0) ? "Ed (legacy)" : "ED (prehashed)");
}
BENCHMARK(BM_VerifyPackage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(5);

void BM_Blake2b512(benchmark::State& state) {
    const Fixture& f = fixture();
    std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
    for (auto _ : state) {
        crypto_generichash(digest.data(), digest.size(), f.package.data(), f.package.size(), nullptr, 0);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.package.size()));
    state.SetLabel("BLAKE2b-512 alone");
}
BENCHMARK(BM_Blake2b512)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(5);

// The console report, and after it each verification's median over the median of BLAKE2b-512 alone.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians_[run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args)] =
                    run.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto hash = medians_.find("BM_Blake2b512");
        if (hash == medians_.end()) return;
        for (const auto& [name, label] : {std::pair{"BM_VerifyPackage/0", "ED (prehashed)"},
                                          std::pair{"BM_VerifyPackage/1", "Ed (legacy)"}}) {
            const auto verify = medians_.find(name);
            if (verify == medians_.end()) continue;
            std::printf("%s: median %.1f ms, BLAKE2b-512 alone %.1f ms, ratio %.2f\n", label,
                        verify->second, hash->second, verify->second / hash->second);
        }
    }

private:
    std::map<std::string, double> medians_;
};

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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (sodium_init() < 0) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
