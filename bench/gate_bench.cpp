// The weighing of one page call against the compiled-in grants (origin of the page address, then the
// lookup and gate under the authority's and the window's locks), beside a plain ordered-map lookup of
// the same full command name. Both are medians of repetitions; the ratio is printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "context/app_context.hpp"

namespace {

using namespace kavet;

constexpr const char* COMMAND = "plugin:window|title";
constexpr const char* PAGE = "kavet://localhost/index.html";

const framework::AppContext& context() {
    static const framework::AppContext built = context::build_app_context();
    return built;
}

void weigh_call(benchmark::State& state) {
    const auto& authority = context().permissions;
    std::mutex window_lock;
    const std::string name = COMMAND;
    for (auto _ : state) {
        const framework::PageOrigin origin = framework::classify_origin(PAGE, framework::LocalAssetForm::Scheme);
        auto verdict = authority.weigh(name, "main", "main", origin, window_lock);
        benchmark::DoNotOptimize(verdict);
    }
}

void map_lookup(benchmark::State& state) {
    // The same keys, each mapped to a flag, looked up the plain way.
    std::map<std::string, bool, std::less<>> table;
    for (const auto& [key, records] : context().permissions.grants().allowed) table.emplace(key, true);
    const std::string name = COMMAND;
    for (auto _ : state) {
        auto found = table.find(name);
        benchmark::DoNotOptimize(found);
    }
}

BENCHMARK(weigh_call)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(map_lookup)->Repetitions(9)->ReportAggregatesOnly(true);

// Collects the medians so that the ratio can be printed after the run.
class Medians : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.aggregate_name == "median") medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Medians reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.medians.contains("weigh_call") && reporter.medians.contains("map_lookup"))
        std::printf("weighing one call: %.1f ns, map lookup: %.1f ns, ratio %.2f\n", reporter.medians["weigh_call"],
                    reporter.medians["map_lookup"], reporter.medians["weigh_call"] / reporter.medians["map_lookup"]);
    benchmark::Shutdown();
    return 0;
}
