#include "shell/update.hpp"

#include <fmt/format.h>

#include "platform/single_instance_transport.hpp"
#include "platform/system.hpp"
#include "plugins/log/log.hpp"
#include "plugins/updater/attempt.hpp"
#include "plugins/updater/check.hpp"
#include "plugins/updater/download.hpp"
#include "plugins/updater/updater_plugin.hpp"

namespace kavet::shell {

namespace updater = plugins::updater;
using framework::AppHandle;
using plugins::log::Level;
using plugins::log::SHELL_TARGET;

namespace {

void info(std::string_view message) { plugins::log::log(Level::Info, SHELL_TARGET, message); }

// Ends this process and starts the program anew with the same arguments.
[[noreturn]] void restart_app(const AppHandle& app) {
    (void)app.run_on_main([app] { app.cleanup_before_exit(); });
    platform::restart_process(platform::current_command_line());
}

}  // namespace

framework::Task<std::expected<void, updater::UpdaterError>> update_app(AppHandle app) {
    info("checking for updates...");
    auto attempt =
        updater::without_allocation_failure([&] { return updater::build_update_attempt(updater::attempt_inputs(app)); });
    if (!attempt) co_return std::unexpected(attempt.error());
    auto update = updater::check_for_update(*attempt);
    if (!update) co_return std::unexpected(update.error());
    if (!*update) co_return std::expected<void, updater::UpdaterError>();

    uint64_t downloaded = 0;
    auto on_chunk = [&downloaded](size_t chunk_length, std::optional<uint64_t> total) {
        downloaded += chunk_length;
        info(fmt::format("downloaded {} from {}", downloaded, total ? fmt::format("Some({})", *total) : "None"));
    };
    auto installed = updater::download_and_install_update(**update, on_chunk, [] { info("download finished"); });
    if (!installed) co_return std::unexpected(installed.error());

    info("update installed");
    restart_app(app);
}

framework::Task<void> run_update(AppHandle app) {
    auto result = co_await update_app(std::move(app));
    if (!result)
        plugins::log::log(Level::Error, SHELL_TARGET, "updater failed: " + result.error().diag().expanded());
    // The check's TLS set-up and the start-up's other work on worker threads leave a few megabytes free in
    // the allocator's heaps, which the program, now idle between page calls, would keep to its end.
    platform::release_free_heap_memory();
}

}  // namespace kavet::shell
