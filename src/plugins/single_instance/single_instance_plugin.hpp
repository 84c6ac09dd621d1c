// The single-instance facility "single-instance": when the application is built it settles this
// start's role. A second start hands its working directory and arguments to the running instance and
// ends with status 0; a start that finds the running instance unreachable goes on unlinked; the first
// instance keeps the lock and hands every hand-over to the callback on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/plugin.hpp"
#include "platform/single_instance_transport.hpp"

namespace kavet::plugins::single_instance {

// Called on the main thread with the arguments (program name first) and the working directory of a
// second start, as this instance decoded them.
using SecondInstanceCallback =
    std::function<void(framework::AppHandle& app, std::vector<std::string> args, std::string cwd)>;

class SingleInstancePlugin final : public framework::Plugin {
public:
    explicit SingleInstancePlugin(SecondInstanceCallback callback);
    ~SingleInstancePlugin() override;

    std::string_view name() const override { return "single-instance"; }
    // Uses the context's identifier for the names. A handing-over start does not come back.
    std::expected<void, std::string> initialize(framework::AppHandle& app,
                                                const nlohmann::ordered_json* settings) override;
    // Exit clean-up: stops receiving and releases the lock.
    void on_exit() override;

    // The role settled by initialize, if it has run.
    std::optional<platform::SingleInstanceRole> role() const { return role_; }

private:
    SecondInstanceCallback callback_;
    std::optional<platform::SingleInstanceRole> role_;
    std::unique_ptr<platform::SingleInstanceHold> hold_;
};

}  // namespace kavet::plugins::single_instance
