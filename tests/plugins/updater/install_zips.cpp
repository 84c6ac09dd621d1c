/*
 * Builds zip archives for the tests with libzip. It adds each entry in order to a new file in the
 * scratch folder, as a folder when the name ends in "/", otherwise as a file, stored uncompressed
 * when asked. It then reads the finished file back as bytes.
 */
#include "install_zips.hpp"

#include <zip.h>

#include <stdexcept>

namespace kavet::plugins::updater::fixtures {

Bytes make_zip(const fs::path& scratch, const std::vector<std::pair<std::string, std::string>>& entries, bool store) {
    // The counter gives each archive its own file name in the process, so several archives made in
    // one scratch folder never truncate one another.
    static int counter = 0;
    const fs::path file = scratch / ("made-" + std::to_string(counter++) + ".zip");
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open failed");
    for (const auto& [name, content] : entries) {
        if (name.ends_with('/')) {
            if (zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip_dir_add failed");
            continue;
        }
        // The buffer is not freed by libzip (freep is 0) and is read only when the archive is
        // written, so content must outlive zip_close; entries is held by the caller until then.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        // Duplicate names are added too: some archives carry them.
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // A source that zip_file_add refused is not owned by the archive, so it is freed here
            // before throwing.
            zip_source_free(source);
            throw std::runtime_error(std::string("zip_file_add failed: ") + zip_strerror(archive));
        }
        if (store) zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    // libzip writes the archive only here, so any failure to write shows up at this call.
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
    return read_file(file);
}

}  // namespace kavet::plugins::updater::fixtures
