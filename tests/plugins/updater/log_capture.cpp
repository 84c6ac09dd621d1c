/*
 * Captures what the program's logger writes so tests can read it back. On first use it creates a
 * private temporary file with mkstemp, installs the real logger at Info level writing to it, and
 * arranges for the file to be removed at exit. A LogCapture records the file's length when it is
 * made. messages rereads the file and returns, from what was appended since, the text after each
 * "[target][level] " tag. If a logger is already installed, the first call throws.
 */
#include "log_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "plugins/log/logger.hpp"

namespace kavet::test_support {

namespace {

const std::filesystem::path& log_file() {
    // Kept until the end of the process: the removal at exit runs after static destructors.
    static const std::filesystem::path* path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "kavet-test-log-XXXXXX").string();
        // mkstemp replaces the XXXXXX in pattern in place and opens the file, so pattern
        // afterwards holds the real name that is kept.
        int fd = mkstemp(pattern.data());
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        auto logger = std::make_unique<plugins::log::Logger>(plugins::log::Logger::Targets{fd, -1, -1},
                                                             plugins::log::Level::Info);
        if (!plugins::log::install_logger(std::move(logger)))
            throw std::runtime_error("another logger is installed already");
        auto* kept = new std::filesystem::path(pattern);
        // The exit handler calls log_file() again, which by then returns the stored path. The
        // error_code overload keeps a failed removal from throwing during exit.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove(log_file(), ignored);
        });
        return kept;
    }();
    return *path;
}

std::string contents() {
    std::ifstream in(log_file(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

// Starts from the file's current length in bytes, so earlier tests' lines are not seen.
LogCapture::LogCapture() : start_(contents().size()) {}

std::vector<std::string> LogCapture::messages(std::string_view target, std::string_view level) const {
    const std::string tag = "[" + std::string(target) + "][" + std::string(level) + "] ";
    // Each call rereads the whole file and skips to the mark.
    std::istringstream in(contents().substr(start_));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        auto at = line.find(tag);
        // A line such as "x [updater][ERROR] boom" yields "boom". Lines without the tag, such as
        // the later lines of a multi-line message, are skipped.
        if (at != std::string::npos) out.push_back(line.substr(at + tag.size()));
    }
    return out;
}

}  // namespace kavet::test_support
