// One record through the logger (standard output on /dev/null, the log file on disk), from one and from
// eight threads at once, beside a plain loop that writes the same line to the same two places with one
// write each: interleaved pairs (bench/paired.hpp), wall and CPU time per record.
//   log_bench [PAIRS]   (default 15 pairs of 20000 records per thread)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "paired.hpp"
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

constexpr int RECORDS = 20000;  // per thread and batch

// A batch: `threads` threads at once, each doing `one` RECORDS times, on an emptied log file (so that the
// file stays small over the run; the logger appends).
template <class One>
kavet::bench::Side on_threads(std::string name, int threads, One one) {
    return {std::move(name),
            [threads, one] {
                if (::ftruncate(bed.file, 0) != 0) std::abort();
                std::vector<std::thread> workers;
                for (int t = 0; t < threads; ++t)
                    workers.emplace_back([one] {
                        for (int i = 0; i < RECORDS; ++i) one();
                    });
                for (auto& w : workers) w.join();
            },
            static_cast<double>(threads) * RECORDS};
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir_pattern = (std::filesystem::temp_directory_path() / "kavet-log-bench-XXXXXX").string();
    if (!mkdtemp(dir_pattern.data())) return 1;
    bed.dir = dir_pattern;
    bed.out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    bed.file = open((bed.dir / "Kavet.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (bed.out < 0 || bed.file < 0) return 1;
    static Logger logger({bed.out, bed.file, 2});
    bed.logger = &logger;
    bed.line = format_line(record(), std::chrono::system_clock::now()) + "\n";

    const int pairs = argc == 2 ? std::atoi(argv[1]) : 15;
    if (argc > 2 || pairs < 1) {
        std::fprintf(stderr, "usage: log_bench [PAIRS]\n");
        return 2;
    }
    const LogRecord r = record();
    std::printf("One log record to standard output (/dev/null) and the log file, %d interleaved pairs:\n", pairs);
    for (int threads : {1, 8}) {
        const std::string on = threads == 1 ? " (1 thread)" : " (8 threads at once)";
        const auto logged = on_threads("logger" + on, threads, [&r] { bed.logger->write(r); });
        const auto plain = on_threads("plain write per line" + on, threads, [] {
            [[maybe_unused]] auto a = ::write(bed.out, bed.line.data(), bed.line.size());
            [[maybe_unused]] auto b = ::write(bed.file, bed.line.data(), bed.line.size());
        });
        kavet::bench::print_pairs(kavet::bench::run_pairs(logged, plain, pairs));
    }
    std::filesystem::remove_all(bed.dir);
    return 0;
}
