/*
 * Settles this build's target and architecture at compile time, and builds an UpdateAttempt from
 * AttemptInputs, refusing inputs that cannot give a usable attempt.
 */
#include "plugins/updater/attempt.hpp"

namespace kavet::plugins::updater {

// An unsupported system or processor stops the build through #error, not at run time.
std::string_view build_target() {
#if defined(_WIN32)
    return "windows";
#elif defined(__linux__)
    return "linux";
#else
#error "the updater knows the targets linux and windows"
#endif
}

std::string_view build_arch() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__i386__) || defined(_M_IX86)
    return "x86";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#elif defined(__arm__) || defined(_M_ARM)
    return "arm";
#else
#error "the updater knows the architectures x86, x86_64, arm and aarch64"
#endif
}

std::expected<UpdateAttempt, UpdaterError> build_update_attempt(AttemptInputs inputs) {
    // The checks run in a fixed order: with no endpoints the result is EmptyEndpoints even when
    // the executable path also failed.
    if (inputs.settings.endpoints.empty()) return std::unexpected(UpdaterError::empty_endpoints());
    if (!inputs.executable_path) return std::unexpected(UpdaterError::io(inputs.executable_path.error()));
    auto install_dir = inputs.executable_path->parent_path();
    // A bare file name such as "app" has an empty parent path and lands here.
    if (install_dir.empty()) return std::unexpected(UpdaterError::failed_to_determine_extract_path());

    UpdateAttempt attempt;
    attempt.package_name = std::move(inputs.package_name);
    attempt.package_version = std::move(inputs.package_version);
    // Endpoints are copied before settings is moved out on the next line.
    attempt.endpoints = inputs.settings.endpoints;
    attempt.settings = std::move(inputs.settings);
    attempt.target = build_target();
    attempt.arch = build_arch();
    attempt.args = std::move(inputs.args);
    attempt.install_dir = std::move(install_dir);
    attempt.before_exit = std::move(inputs.before_exit);
    return attempt;
}

}  // namespace kavet::plugins::updater
