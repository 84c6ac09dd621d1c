// Settling this start's single-instance role over the operating system's own means: a named mutex
// and a hand-over window with WM_COPYDATA on Windows, an flock'ed file and a Unix socket in the
// user's runtime folder on Linux. Both carry the same message: dwData, cbData and the payload.
#pragma once

#include "platform/single_instance.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kavet::platform {

// Receives a hand-over on the main thread.
using SecondInstanceCallback = std::function<void(SecondInstanceArgs)>;
// Queues a function for the main thread, in call order (the event loop's post); false when the loop
// has ended and the function will never run.
using PostToMain = std::function<bool(std::function<void()>)>;

struct SingleInstanceConfig {
    std::string identifier;
    SecondInstanceCallback on_second_instance;
    // Linux: the listener thread hands each message over through this and waits for the callback to
    // finish before it answers. Windows: unused, the hand-over window already runs on the main thread.
    PostToMain post_to_main;
};

// What a first instance holds. Destroying it is the exit clean-up; do it on the main thread.
class SingleInstanceHold {
public:
    virtual ~SingleInstanceHold() = default;
};

struct SingleInstanceStart {
    SingleInstanceRole role = SingleInstanceRole::FirstInstance;
    std::unique_ptr<SingleInstanceHold> hold;  // set for a first instance that got its lock
};

// Settles the role of this start. For HandedOver the message has been sent (and answered, or the wait
// ran out); the caller ends the process with status 0. Call it on the main thread.
SingleInstanceStart start_single_instance(const SingleInstanceConfig& config);

// This process's working directory as UTF-8; empty when it cannot be read or is not valid Unicode.
std::string current_working_dir_text();
// This process's command-line arguments, program name first, as UTF-8 (invalid parts as U+FFFD).
std::vector<std::string> current_command_line();

}  // namespace kavet::platform
