// Runs an application on the in-memory backend on a thread of its own (its main thread), for tests.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "framework/app.hpp"
#include "framework/fake/fake_backend.hpp"

namespace kavet::framework::fake {

// A context with the one window "main" (1024 x 768, title "Kavet") and package 1.0.7.
AppContext test_context();

class FakeApp {
public:
    // Builds the application on a new thread and runs its event loop there. When `build_error` is
    // given, a failed build is stored there instead of failing the test's expectations.
    explicit FakeApp(AppContext context, Builder builder = Builder());
    ~FakeApp();
    FakeApp(const FakeApp&) = delete;
    FakeApp& operator=(const FakeApp&) = delete;

    // The build's outcome; the handle exists only after a successful build.
    const Result<void>& built() const { return built_; }
    AppHandle handle() const { return *handle_; }
    FakeBackend& backend() const { return *backend_; }
    // Runs `task` on the main thread and waits for it.
    void on_main(std::function<void()> task) const;
    // Waits until the loop has ended; returns its status.
    int wait_for_exit();

private:
    FakeBackend* backend_;
    std::optional<AppHandle> handle_;
    Result<void> built_;
    int status_ = -1;
    std::thread thread_;
};

}  // namespace kavet::framework::fake
