/*
 * Turns a downloaded update package into a started installer and then ends the process.
 * package_kind sorts a package by its leading bytes. place_installer then either unpacks a zip
 * into a new private temporary folder and picks an .exe or .msi from it, or writes an executable
 * or MSI as it is into such a folder. installer_command builds an argument list and a quoted
 * parameter text for that installer and the install mode. install_package runs these steps in
 * order through a HandOver, so tests can replace the launch and the exit.
 */
#include "plugins/updater/install.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/installer.hpp"
#include "platform/system.hpp"
#include "plugins/log/log.hpp"
#include "plugins/updater/quote.hpp"
#include "plugins/updater/zip.hpp"

namespace kavet::plugins::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view NAME_CHARACTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int MAX_NAME_TRIES = 100;

bool starts_with(std::span<const uint8_t> bytes, std::initializer_list<uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Six letters and digits, each drawn evenly from the system's random source.
std::string random_suffix() {
    std::string suffix;
    while (suffix.size() < 6) {
        std::array<std::byte, 16> random{};
        platform::random_bytes(random);
        for (std::byte b : random) {
            const auto value = static_cast<size_t>(b);
            // There are 62 characters and 248 is 4 × 62, so bytes 0–247 fall evenly on them by
            // remainder and bytes 248–255 are dropped. A batch of 16 bytes can give fewer than six
            // characters, so the outer loop draws again.
            if (value < 248 && suffix.size() < 6) suffix += NAME_CHARACTERS[value % NAME_CHARACTERS.size()];
        }
    }
    return suffix;
}

std::string file_prefix(const AvailableUpdate& update) { return update.package_name + "-" + update.version; }

std::expected<InstallerKind, UpdaterError> unpack(const AvailableUpdate& update, std::span<const uint8_t> package) {
    auto dir = make_updater_dir(update);
    if (!dir) return std::unexpected(dir.error());
    if (auto unpacked = extract_zip(package, *dir); !unpacked) return std::unexpected(unpacked.error());
    std::error_code ec;
    // The iterator reports errors through ec, and an error from opening or advancing it ends the
    // loop and becomes the Io error below. An entry whose type check fails is skipped. The first
    // .exe or .msi in the order the directory yields is taken.
    for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || ec) continue;
        const fs::path extension = it->path().extension();
        if (extension == ".exe") return InstallerKind{InstallerKind::Type::Nsis, it->path()};
        if (extension == ".msi") return InstallerKind{InstallerKind::Type::Msi, it->path()};
    }
    if (ec) return std::unexpected(UpdaterError::io(ec));
    return std::unexpected(UpdaterError::binary_not_found_in_archive());
}

std::expected<InstallerKind, UpdaterError> write_installer(const AvailableUpdate& update, std::span<const uint8_t> package,
                                                           InstallerKind::Type type) {
    auto dir = make_updater_dir(update);
    if (!dir) return std::unexpected(dir.error());
    const char* ending = type == InstallerKind::Type::Nsis ? ".exe" : ".msi";
    const fs::path file = *dir / (file_prefix(update) + "-installer" + ending);
    if (auto written = platform::write_new_file(file, package); !written)
        return std::unexpected(UpdaterError::io(written.error()));
    return InstallerKind{type, file};
}

fs::path msi_installer() {
    const char* root = std::getenv("SYSTEMROOT");
    if (!root) return "msiexec.exe";
    return std::string(root) + "\\System32\\msiexec.exe";
}

}  // namespace

PackageKind package_kind(std::span<const uint8_t> package) {
    if (starts_with(package, {'P', 'K', 3, 4}) || starts_with(package, {'P', 'K', 5, 6}) ||
        starts_with(package, {'P', 'K', 7, 8}) || starts_with(package, {'P', 'K', '0', '0', 'P', 'K', 3, 4}))
        return PackageKind::Zip;
    if (starts_with(package, {'M', 'Z'})) return PackageKind::Executable;
    if (starts_with(package, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return PackageKind::Msi;
    return PackageKind::Unknown;
}

HandOver HandOver::system() {
    return HandOver{platform::launch_installer, [](int status) { platform::exit_now(status); }};
}

std::expected<fs::path, UpdaterError> make_updater_dir(const AvailableUpdate& update) {
    std::error_code ec;
    const fs::path temp = fs::absolute(platform::temp_dir(), ec);
    if (ec) return std::unexpected(UpdaterError::io(ec));
    // Only a name clash is retried, each time with a new suffix. Any other failure returns at
    // once, and after 100 clashes the result is a file_exists Io error.
    for (int attempt = 0; attempt < MAX_NAME_TRIES; ++attempt) {
        const fs::path dir = temp / (file_prefix(update) + "-updater-" + random_suffix());
        auto made = platform::create_private_dir(dir);
        if (made) return dir;
        if (made.error() != std::errc::file_exists) return std::unexpected(UpdaterError::io(made.error()));
    }
    return std::unexpected(UpdaterError::io(std::make_error_code(std::errc::file_exists)));
}

std::expected<InstallerKind, UpdaterError> place_installer(const AvailableUpdate& update,
                                                           std::span<const uint8_t> package) {
    switch (package_kind(package)) {
        case PackageKind::Zip: return unpack(update, package);
        case PackageKind::Executable: return write_installer(update, package, InstallerKind::Type::Nsis);
        case PackageKind::Msi: return write_installer(update, package, InstallerKind::Type::Msi);
        case PackageKind::Unknown: break;
    }
    return std::unexpected(UpdaterError::invalid_updater_format());
}

InstallerCommand installer_command(const AvailableUpdate& update, const InstallerKind& installer) {
    // Everything after the first element of update.args goes to the installer, and an empty list
    // passes nothing.
    const std::span<const std::string> program_args =
        update.args.empty() ? std::span<const std::string>() : std::span(update.args).subspan(1);
    const InstallMode mode = update.settings.install_mode();
    InstallerCommand command;
    if (installer.type == InstallerKind::Type::Nsis) {
        command.file = installer.path;
        // The argument list is built unquoted for the list form, then built again with quote left
        // at its default for the parameter text.
        command.args = nsis_arguments(mode, program_args, update.installer_args, /*quote=*/false);
        command.parameter_text = parameter_text(nsis_arguments(mode, program_args, update.installer_args));
    } else {
        command.file = msi_installer();
        command.args = msi_arguments(mode, installer.path.string(), program_args, update.installer_args, /*quote=*/false);
        command.parameter_text =
            parameter_text(msi_arguments(mode, installer.path.string(), program_args, update.installer_args));
    }
    return command;
}

std::expected<void, UpdaterError> install_package(const AvailableUpdate& update, std::span<const uint8_t> package,
                                                  const HandOver& hand_over) {
    // The installer is placed and its command built before the before-exit hook runs, so a bad
    // package or a disk failure returns an error without the hook having run.
    auto installer = place_installer(update, package);
    if (!installer) return std::unexpected(installer.error());
    const InstallerCommand command = installer_command(update, *installer);
    if (update.before_exit) {
        log::log(log::Level::Debug, UPDATER_LOG_TARGET, "running on_before_exit hook");
        update.before_exit();
    }
    hand_over.launch(command.file, command.args, command.parameter_text);
    // When a replaced exit returns, the function reports success.
    hand_over.exit(0);
    return {};
}

}  // namespace kavet::plugins::updater
