// The weighing of one page call against the compiled-in grants, as the bridge does it for every call:
// the origin of the calling page's address, then the lookup and gate under the authority's and the
// window's locks. Three callers, each beside a plain ordered-map lookup of the same full command name
// in interleaved pairs (bench/paired.hpp), wall and CPU time per call:
//   start page     kavet://localhost/index.html, allowed;
//   platform page  https://platform.kavet.example/main?d=1, a remote page: refused (no grant names it);
//   local-looking  https://kavet.localhost/index.html, the http(s) form of the asset host: allowed after
//                  a full parse of the address.
//   gate_bench [PAIRS]   (default 15 pairs of 200000 calls)
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "context/app_context.hpp"
#include "paired.hpp"

namespace {

using namespace kavet;

constexpr const char* COMMAND = "plugin:window|title";
constexpr int CALLS = 200000;

const framework::AppContext& context() {
    static const framework::AppContext built = context::build_app_context();
    return built;
}

// A batch of CALLS weighings of COMMAND from `page`; `allowed` is what every one must come to.
bench::Side weighing(std::string name, std::string page, bool allowed) {
    return {std::move(name),
            [page = std::move(page), allowed] {
                const auto& authority = context().permissions;
                std::mutex window_lock;
                const std::string command = COMMAND;
                for (int i = 0; i < CALLS; ++i) {
                    const framework::PageOrigin origin = framework::classify_origin(page, framework::LocalAssetForm::Scheme);
                    auto verdict = authority.weigh(command, "main", "main", origin, window_lock);
                    if (verdict.has_value() != allowed) {
                        std::fprintf(stderr, "gate_bench: unexpected verdict\n");
                        std::exit(1);
                    }
                    asm volatile("" : : "r"(&verdict) : "memory");
                }
            },
            CALLS};
}

bench::Side map_lookup() {
    // The same keys, each mapped to a flag, looked up the plain way.
    auto table = std::make_shared<std::map<std::string, bool, std::less<>>>();
    for (const auto& [key, records] : context().permissions.grants().allowed) table->emplace(key, true);
    return {"ordered-map lookup",
            [table] {
                const std::string command = COMMAND;
                for (int i = 0; i < CALLS; ++i) {
                    auto found = table->find(command);
                    asm volatile("" : : "r"(&found) : "memory");
                }
            },
            CALLS};
}

}  // namespace

int main(int argc, char** argv) {
    const int pairs = argc == 2 ? std::atoi(argv[1]) : 15;
    if (argc > 2 || pairs < 1) {
        std::fprintf(stderr, "usage: gate_bench [PAIRS]\n");
        return 2;
    }
    std::printf("Weighing one page call of %s, %d interleaved pairs of %d calls, per call:\n", COMMAND, pairs, CALLS);
    const bench::Side lookup = map_lookup();
    for (const bench::Side& side :
         {weighing("start page (kavet://localhost/index.html)", "kavet://localhost/index.html", true),
          weighing("platform page (https://platform.kavet.example/main?d=1)", "https://platform.kavet.example/main?d=1",
                   false),
          weighing("asset host (https://kavet.localhost/index.html)", "https://kavet.localhost/index.html", true)})
        bench::print_pairs(bench::run_pairs(side, lookup, pairs));
    return 0;
}
