// The asynchronous task runtime: C++20 coroutines on an Asio thread pool that is created on first use.
// Its clock is the steady clock, or a hand-driven clock that tests switch to before the first task.
#pragma once

#include <chrono>
#include <cstdint>

// Asio turns on its coroutine support by the compiler's name, and under clang only for the coroutines
// of <experimental/coroutine>: the standard ones it is used with here are there under any compiler
// that implements them.
#if defined(__cpp_impl_coroutine) && !defined(ASIO_HAS_CO_AWAIT)
#define ASIO_HAS_CO_AWAIT 1
#endif
#include <asio/awaitable.hpp>

namespace kavet::framework {

template <class T = void>
using Task = asio::awaitable<T>;

using Duration = std::chrono::nanoseconds;

// Starts `task` detached on the runtime. A task that throws ends alone, with a report on standard error.
void spawn_task(Task<void> task);

// Resumes the task once `duration` has passed on the runtime's clock, without holding a worker thread.
Task<void> sleep_for(Duration duration);

// A periodic timer. Its first deadline is the moment it is created; a tick completes as soon as its
// deadline has passed, and the next deadline is always the previous one plus the period, so ticks
// that fall behind complete at once, one after another, and the schedule never shifts.
class IntervalTimer {
public:
    explicit IntervalTimer(Duration period);
    Task<void> tick();
    Duration period() const { return period_; }

private:
    Duration period_;
    Duration next_deadline_;  // on the runtime's clock
};

IntervalTimer interval_timer(Duration period);

// The runtime's clock, as time since the runtime's epoch.
Duration runtime_now();

// Test support: switch the runtime to the hand-driven clock (call before any timer is made) and move it.
void use_manual_clock();
void advance_manual_clock(Duration by);

}  // namespace kavet::framework
