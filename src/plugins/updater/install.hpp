// Installing a verified package: its kind from the first bytes (zip, Windows executable, MSI), the
// installer put into a new private temporary folder (a zip unpacked there whole), the command that
// starts it for the install mode, then the hand-over: the before-exit hook, the installer started
// detached, and the process ended with status 0.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "plugins/updater/check.hpp"
#include "plugins/updater/error.hpp"

namespace kavet::plugins::updater {

enum class PackageKind { Zip, Executable, Msi, Unknown };

// The kind by the first bytes: "PK" with 3 4, 5 6 or 7 8 (or "PK00PK" 3 4), "MZ", D0 CF 11 E0 A1 B1 1A E1.
PackageKind package_kind(std::span<const uint8_t> package);

// The installer a package yields, with its full path.
struct InstallerKind {
    enum class Type { Nsis, Msi } type;
    std::filesystem::path path;
};

// What starts the installer: the file, its arguments, and the same joined into the parameter text.
struct InstallerCommand {
    std::filesystem::path file;
    std::vector<std::string> args;  // the words the installer reads: the list a POSIX start passes on
    std::string parameter_text;     // the Windows command-line text, arguments quoted for the installer
};

// The places the hand-over ends in; tests swap them to watch without ending the process.
struct HandOver {
    std::function<void(const std::filesystem::path& file, const std::vector<std::string>& args,
                       const std::string& parameter_text)>
        launch;
    std::function<void(int status)> exit;
    // The real ones: platform::launch_installer and platform::exit_now.
    static HandOver system();
};

// Makes "<name>-<version>-updater-XXXXXX" (6 random letters and digits) in the user's temporary
// folder, private to the user and never a path that already exists. Fails with Io.
std::expected<std::filesystem::path, UpdaterError> make_updater_dir(const AvailableUpdate& update);

// Puts the installer on disk: a zip unpacked into a new folder and its first top-level ".exe" or
// ".msi" file taken, or the package written to "<name>-<version>-installer.exe" / ".msi" in one.
// Fails with Extract, Io, BinaryNotFoundInArchive or InvalidUpdaterFormat.
std::expected<InstallerKind, UpdaterError> place_installer(const AvailableUpdate& update,
                                                           std::span<const uint8_t> package);

// The NSIS installer itself, or the system's MSI installer with "/i" and the package.
InstallerCommand installer_command(const AvailableUpdate& update, const InstallerKind& installer);

// Places the installer, runs the before-exit hook, starts the installer and ends the process with
// status 0. Returns only on a failure before the hand-over, or when `hand_over.exit` returns.
std::expected<void, UpdaterError> install_package(const AvailableUpdate& update, std::span<const uint8_t> package,
                                                  const HandOver& hand_over = HandOver::system());

}  // namespace kavet::plugins::updater
