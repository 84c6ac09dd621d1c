// Runs a callback that the window system calls: an exception must not unwind through its frames, so
// one that escapes is a panic of the main thread.
#pragma once

#include <exception>

#include "framework/app.hpp"

namespace kavet::framework {

// The same with the panic given: code that cannot reach the framework's own panic passes its way there.
template <class Panic, class F>
void guard_with(Panic&& panic, F&& f) noexcept {
    try {
        f();
    } catch (const std::exception& e) {
        panic(e.what());
    } catch (...) {
        panic("unknown exception in a window-system callback");
    }
}

template <class F>
void guard(F&& f) noexcept {
    guard_with([](const char* message) { framework::panic(message); }, f);
}

}  // namespace kavet::framework
