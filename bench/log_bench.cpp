// Records per second through the logger (standard output on /dev/null, the log file on disk), from one
// and from eight threads, beside a plain loop that writes the same lines to the same two places with
// one write each; the ratio of the two is printed at the end.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "plugins/log/logger.hpp"

namespace {

using namespace kavet::plugins::log;

constexpr std::string_view MESSAGE = "customer display: placing window customer-screen at 1920,0";

struct Bed {
    std::filesystem::path dir;
    int out = -1;
    int file = -1;
    Logger* logger = nullptr;
    std::string line;  // what the logger writes for MESSAGE
};
Bed bed;

LogRecord record() {
    LogRecord r;
    r.level = Level::Info;
    r.target = SHELL_TARGET;
    r.message = MESSAGE;
    return r;
}

void BM_Logger(benchmark::State& state) {
    const LogRecord r = record();
    for (auto _ : state) bed.logger->write(r);
    state.SetItemsProcessed(state.iterations());
}

void BM_PlainWrite(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(::write(bed.out, bed.line.data(), bed.line.size()));
        benchmark::DoNotOptimize(::write(bed.file, bed.line.data(), bed.line.size()));
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Logger)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_PlainWrite)->Threads(1)->Threads(8)->UseRealTime();

// Keeps the records-per-second figure of every run for the ratios.
class RateReporter : public benchmark::ConsoleReporter {
public:
    RateReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (auto it = run.counters.find("items_per_second"); it != run.counters.end())
                rates[run.benchmark_name()] = it->second.value;
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string dir_pattern = (std::filesystem::temp_directory_path() / "kavet-log-bench-XXXXXX").string();
    if (!mkdtemp(dir_pattern.data())) return 1;
    bed.dir = dir_pattern;
    bed.out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    bed.file = open((bed.dir / "Kavet.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (bed.out < 0 || bed.file < 0) return 1;
    static Logger logger({bed.out, bed.file, 2});
    bed.logger = &logger;
    bed.line = format_line(record(), std::chrono::system_clock::now()) + "\n";

    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* threads : {"1", "8"}) {
        const auto logged = reporter.rates.find(std::string("BM_Logger/real_time/threads:") + threads);
        const auto plain = reporter.rates.find(std::string("BM_PlainWrite/real_time/threads:") + threads);
        if (logged == reporter.rates.end() || plain == reporter.rates.end() || plain->second <= 0) continue;
        std::printf("logger / plain write, %s thread(s): %.0f / %.0f records per second = %.2f\n", threads,
                    logged->second, plain->second, logged->second / plain->second);
    }
    benchmark::Shutdown();
    std::filesystem::remove_all(bed.dir);
    return 0;
}
