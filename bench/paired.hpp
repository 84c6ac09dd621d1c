// Interleaved pairs inside one benchmark process: a batch of A, then a batch of B, then B, then A, and
// so on, each batch timed on the wall clock and on the process's CPU clock (all its threads). The
// figures of one pair share whatever else the machine was doing at that moment, so their ratio is
// steadier than a ratio of two medians taken apart; the spread of the ratios is printed with them.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kavet::bench {

struct Spread {
    double min = 0, median = 0, max = 0;
};

inline Spread spread_of(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {values.front(), median, values.back()};
}

inline double clock_ns(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// One side of a comparison: a name and a batch of work. `per_batch` counts the operations in one batch,
// so that the figures read per operation.
struct Side {
    std::string name;
    std::function<void()> batch;
    double per_batch = 1;
};

struct Paired {
    std::string a, b;
    std::vector<double> a_wall, a_cpu, b_wall, b_cpu;  // per operation, nanoseconds

    Spread wall_ratio() const { return ratios(a_wall, b_wall); }
    Spread cpu_ratio() const { return ratios(a_cpu, b_cpu); }

private:
    static Spread ratios(const std::vector<double>& a, const std::vector<double>& b) {
        std::vector<double> r;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            if (b[i] > 0) r.push_back(a[i] / b[i]);
        return spread_of(std::move(r));
    }
};

inline void time_batch(const Side& side, std::vector<double>& wall, std::vector<double>& cpu) {
    const double w0 = clock_ns(CLOCK_MONOTONIC), c0 = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
    side.batch();
    const double c1 = clock_ns(CLOCK_PROCESS_CPUTIME_ID), w1 = clock_ns(CLOCK_MONOTONIC);
    wall.push_back((w1 - w0) / side.per_batch);
    cpu.push_back((c1 - c0) / side.per_batch);
}

// `pairs` pairs of A and B after one unmeasured batch of each; even pairs run A first, odd ones B first.
inline Paired run_pairs(const Side& a, const Side& b, int pairs) {
    a.batch();
    b.batch();
    Paired out{a.name, b.name, {}, {}, {}, {}};
    for (int i = 0; i < pairs; ++i) {
        if (i % 2 == 0) {
            time_batch(a, out.a_wall, out.a_cpu);
            time_batch(b, out.b_wall, out.b_cpu);
        } else {
            time_batch(b, out.b_wall, out.b_cpu);
            time_batch(a, out.a_wall, out.a_cpu);
        }
    }
    return out;
}

// "name: wall median ..., CPU median ..." for both sides, then the paired ratios A / B, min / median / max.
inline void print_pairs(const Paired& p, const char* unit = "ns", double scale = 1) {
    const int width = static_cast<int>(std::max(p.a.size(), p.b.size()));
    const auto line = [&](const std::string& name, const std::vector<double>& wall, const std::vector<double>& cpu) {
        std::printf("  %-*s   wall median %10.2f %s   CPU median %10.2f %s\n", width, name.c_str(),
                    spread_of(wall).median / scale, unit, spread_of(cpu).median / scale, unit);
    };
    line(p.a, p.a_wall, p.a_cpu);
    line(p.b, p.b_wall, p.b_cpu);
    const Spread w = p.wall_ratio(), c = p.cpu_ratio();
    std::printf("  ratio %s / %s over %zu pairs, min / median / max: wall %.2f / %.2f / %.2f, CPU %.2f / %.2f / %.2f\n",
                p.a.c_str(), p.b.c_str(), p.a_wall.size(), w.min, w.median, w.max, c.min, c.median, c.max);
    std::fflush(stdout);
}

}  // namespace kavet::bench
