// Stress tests of the structures that worker threads and the main thread share. Each runs a fixed
// number of rounds with workers that go on until the rounds are done, so a structure whose lock is
// missing shows up as a crash, a wrong answer, or a report of AddressSanitizer or ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/facilities/resources.hpp"
#include "framework/fake/fake_app.hpp"
#include "framework/window_ops.hpp"

namespace kavet::framework {
namespace {

constexpr int WORKERS = 4;
// A worker stops after this many passes even if the main thread has not finished (it always has).
constexpr int MAX_PASSES = 1'000'000;

// Runs `work(pass)` on WORKERS threads until `done` is set, then joins them.
class Workers {
public:
    template <class Work>
    explicit Workers(Work work) {
        for (int w = 0; w < WORKERS; ++w)
            threads_.emplace_back([this, work, w] {
                for (int pass = 0; pass < MAX_PASSES && !done_; ++pass) work(w, pass);
            });
    }
    ~Workers() { stop(); }
    void stop() {
        done_ = true;
        for (auto& thread : threads_)
            if (thread.joinable()) thread.join();
    }

private:
    std::atomic<bool> done_{false};
    std::vector<std::thread> threads_;
};

std::string label_of(int i) { return "w" + std::to_string(i); }

TEST(SharedState, WorkersLookUpWindowsWhileTheMainThreadOpensAndClosesThem) {
    constexpr int ROUNDS = 300;
    constexpr int WINDOWS = 4;
    fake::FakeApp app(fake::test_context());
    ASSERT_TRUE(app.built());
    const AppHandle handle = app.handle();
    std::atomic<int> wrong{0};
    Workers workers([&](int w, int pass) {
        const std::string label = label_of((w + pass) % WINDOWS);
        if (auto window = handle.find_window(label); window && window->label() != label) ++wrong;
        for (const Window& window : handle.windows())
            if (window.label() != "main" && !window.label().starts_with("w")) ++wrong;
    });
    for (int round = 0; round < ROUNDS; ++round) {
        app.on_main([&] {
            for (int i = 0; i < WINDOWS; ++i)
                ASSERT_TRUE(open_webview_window(handle, {label_of(i), "https://example.com/", "W", false, true}));
        });
        // Each close is a request the loop carries out on the main thread, after the opening above.
        for (int i = 0; i < WINDOWS; ++i) app.backend().user_close(label_of(i));
    }
    app.on_main([] {});
    workers.stop();
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(handle.find_window("main"));
    EXPECT_EQ(handle.windows().size(), 1u);
}

struct Thing : Resource {
    static constexpr const char* KIND_TEXT = "a thing";
    explicit Thing(int value) : value(value) {}
    const int value;
};

TEST(SharedState, WorkersAddFindAndCloseResourcesBesideTheMainThread) {
    constexpr int ROUNDS = 20'000;
    ResourceTable table;
    std::atomic<int> wrong{0};
    std::vector<std::vector<ResourceId>> ids(WORKERS + 1);
    // Adds a resource, finds it and a neighbour that may come and go meanwhile, and closes it again.
    auto cycle = [&](int who, int n) {
        auto thing = std::make_shared<Thing>(n);
        const ResourceId rid = table.add(thing);
        ids[who].push_back(rid);
        auto found = table.get<Thing>(rid);
        if (!found || (*found)->value != n) ++wrong;
        (void)table.get<Thing>(rid - 1);
        if (table.id_of(thing, rid) != rid) ++wrong;
        if (!table.close(rid) || table.contains(rid)) ++wrong;
    };
    {
        Workers workers([&](int w, int pass) { cycle(w, pass); });
        for (int round = 0; round < ROUNDS; ++round) cycle(WORKERS, round);
    }
    EXPECT_EQ(wrong, 0);
    std::set<ResourceId> all;
    size_t handed_out = 0;
    for (const auto& list : ids) {
        all.insert(list.begin(), list.end());
        handed_out += list.size();
    }
    EXPECT_EQ(all.size(), handed_out) << "an id was handed out twice";
}

}  // namespace
}  // namespace kavet::framework
