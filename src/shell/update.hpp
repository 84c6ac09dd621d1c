// The update cycle: once per start, check the release endpoints and, when a newer version is
// published, download it with progress records, verify it and hand over to its installer.
#pragma once

#include <expected>

#include "framework/app.hpp"
#include "framework/runtime.hpp"
#include "plugins/updater/error.hpp"

namespace kavet::shell {

// One update attempt.
framework::Task<std::expected<void, plugins::updater::UpdaterError>> update_app(framework::AppHandle app);

// The update task: awaits update_app and logs its error as "updater failed: " with the expanded form.
framework::Task<void> run_update(framework::AppHandle app);

}  // namespace kavet::shell
