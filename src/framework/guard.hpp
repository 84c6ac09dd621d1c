// Runs a callback that the window system calls: an exception must not unwind through its frames, so
// one that escapes is a panic of the main thread.
#pragma once

#include <exception>

#include "framework/app.hpp"

namespace kavet::framework {

template <class F>
void guard(F&& f) noexcept {
    try {
        f();
    } catch (const std::exception& e) {
        panic(e.what());
    } catch (...) {
        panic("unknown exception in a window-system callback");
    }
}

}  // namespace kavet::framework
