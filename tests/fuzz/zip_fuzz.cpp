// libFuzzer target for the zip extraction: any input is unpacked into a throw-away folder, then
// removed again. It must give success or Extract, and nothing may land outside that folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "plugins/updater/zip.hpp"

namespace fs = std::filesystem;
using kavet::plugins::updater::UpdaterError;

namespace {

// A private folder holding nothing but the current input's folder while it is unpacked.
const fs::path& scratch() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "kavet-zip-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return fs::path(pattern);
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path out = scratch() / "out";
    fs::create_directory(out);
    const auto result = kavet::plugins::updater::extract_zip(std::span(data, size), out);
    if (!result && result.error().kind() != UpdaterError::Kind::Extract) std::abort();
    // The only thing beside the scratch folder's own "out" would be an entry that escaped.
    for (const auto& entry : fs::directory_iterator(scratch()))
        if (entry.path() != out) std::abort();
    fs::remove_all(out);
    return 0;
}
