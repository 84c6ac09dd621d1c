/*
 * Runs coroutines detached on a process-wide Asio thread pool. Their timers use a clock that reads
 * either the steady clock or a nanosecond counter that tests advance by hand. Custom wait traits
 * make the timer service look again every millisecond under the hand-driven clock, so it notices
 * advances. Sleeps and interval ticks both come down to waiting for a deadline on that clock.
 */
#include "framework/runtime.hpp"

#include <asio/basic_waitable_timer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/wait_traits.hpp>
#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>

namespace kavet::framework {
namespace {

// The hand-driven time starts at zero, so after the switch now() drops back from steady time; a
// timer made before the switch would hold a deadline far in the future.
std::atomic<bool> manual_mode{false};
std::atomic<int64_t> manual_ns{0};

// The runtime's clock: steady time, or the hand-driven time of tests.
struct RuntimeClock {
    using rep = int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<RuntimeClock>;
    [[maybe_unused]] static constexpr bool is_steady = true;  // asked of every clock, read by none here
    static time_point now() {
        if (manual_mode.load(std::memory_order_acquire))
            return time_point(duration(manual_ns.load(std::memory_order_acquire)));
        return time_point(std::chrono::duration_cast<duration>(std::chrono::steady_clock::now().time_since_epoch()));
    }
};

// With the hand-driven clock, the timer service looks again every millisecond of real time.
struct RuntimeWaitTraits {
    static RuntimeClock::duration to_wait_duration(const RuntimeClock::duration& d) {
        if (manual_mode.load(std::memory_order_acquire))
            return std::min<RuntimeClock::duration>(d, std::chrono::milliseconds(1));
        return d;
    }
    static RuntimeClock::duration to_wait_duration(const RuntimeClock::time_point& t) {
        return to_wait_duration(t - RuntimeClock::now());
    }
};

using Timer = asio::basic_waitable_timer<RuntimeClock, RuntimeWaitTraits>;

asio::thread_pool& pool() {
    // Never destroyed: detached tasks may still run while the process exits.
    static auto* p = new asio::thread_pool(std::max(4u, std::thread::hardware_concurrency()));
    return *p;
}

Task<void> wait_until(RuntimeClock::time_point deadline) {
    Timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

void spawn_task(Task<void> task) {
    // The completion handler receives any exception the task threw and only prints it, so one
    // failing task does not stop the others.
    asio::co_spawn(pool(), std::move(task), [](std::exception_ptr error) {
        if (!error) return;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "task panicked: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "task panicked\n");
        }
    });
}

Duration runtime_now() { return RuntimeClock::now().time_since_epoch(); }

Task<void> sleep_for(Duration duration) {
    co_await wait_until(RuntimeClock::now() + duration);
}

IntervalTimer::IntervalTimer(Duration period) : period_(period), next_deadline_(runtime_now()) {}

Task<void> IntervalTimer::tick() {
    const auto deadline = RuntimeClock::time_point(next_deadline_);
    next_deadline_ += period_;
    // With a period of 10 ms made at t=0, ticks called at t=25 ms return at once for the deadlines
    // 0, 10 and 20, and the fourth tick waits until 30.
    if (RuntimeClock::now() >= deadline) co_return;
    co_await wait_until(deadline);
}

IntervalTimer interval_timer(Duration period) { return IntervalTimer(period); }

void use_manual_clock() { manual_mode.store(true, std::memory_order_release); }

void advance_manual_clock(Duration by) { manual_ns.fetch_add(by.count(), std::memory_order_acq_rel); }

}  // namespace kavet::framework
