#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/runtime.hpp"

namespace kavet::framework {
namespace {

using namespace std::chrono_literals;

// Waits (in real time) until `done` holds; the manual clock only moves when the test moves it.
template <class F>
bool eventually(F done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

class ManualClock : public ::testing::Test {
protected:
    static void SetUpTestSuite() { use_manual_clock(); }
};

TEST_F(ManualClock, SleepResumesOnlyOnceTheClockHasMoved) {
    std::atomic<bool> woke{false};
    spawn_task([](std::atomic<bool>& flag) -> Task<void> {
        co_await sleep_for(120ms);
        flag = true;
    }(woke));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(woke);
    advance_manual_clock(119ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(woke);
    advance_manual_clock(1ms);
    EXPECT_TRUE(eventually([&] { return woke.load(); }));
}

// What the watcher-like task below shares with the test; passed by pointer, since a coroutine must not
// keep references into a lambda object that is gone once it first suspends.
struct TickLog {
    std::mutex mutex;
    std::vector<Duration> ticks;  // clock time at each tick, relative to the timer's creation
    std::atomic<bool> block_first{true};
    std::atomic<bool> in_first{false};
    Duration start{};
    size_t count() {
        std::lock_guard lock(mutex);
        return ticks.size();
    }
};

Task<void> tick_five_times(TickLog* log) {
    auto timer = interval_timer(3s);
    for (int i = 0; i < 5; ++i) {
        co_await timer.tick();
        {
            std::lock_guard lock(log->mutex);
            log->ticks.push_back(runtime_now() - log->start);
        }
        if (i == 0) {  // the first check blocks for ten seconds of clock time
            log->in_first = true;
            while (log->block_first) std::this_thread::sleep_for(1ms);
        }
    }
}

TEST_F(ManualClock, OverdueTicksCompleteBackToBackAndTheScheduleDoesNotShift) {
    TickLog log;
    log.start = runtime_now();
    spawn_task(tick_five_times(&log));
    ASSERT_TRUE(eventually([&] { return log.in_first.load(); }));
    advance_manual_clock(10s);
    log.block_first = false;
    ASSERT_TRUE(eventually([&] { return log.count() == 4; }));  // 3 s, 6 s and 9 s, all at 10 s
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(log.count(), 4u);  // the 12 s tick waits for its deadline
    advance_manual_clock(2s);
    ASSERT_TRUE(eventually([&] { return log.count() == 5; }));
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.ticks, (std::vector<Duration>{0s, 10s, 10s, 10s, 12s}));
}

}  // namespace
}  // namespace kavet::framework
