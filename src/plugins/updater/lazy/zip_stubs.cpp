// The libzip functions the package extraction calls (zip.cpp), each a call of libzip's own through
// LazyLibrary: libzip is opened by the first extraction. A function the extraction starts to call
// needs a line here; until it has one the program does not link.
#include <zip.h>

#include "support/lazy/lazy_library.hpp"

namespace {

kavet::support::lazy::LazyLibrary libzip(KAVET_ZIP_SONAME);

}  // namespace

KAVET_LAZY_FORWARD(libzip, void, zip_error_init, (zip_error_t * error), (error))
KAVET_LAZY_FORWARD(libzip, void, zip_error_fini, (zip_error_t * error), (error))
KAVET_LAZY_FORWARD(libzip, const char*, zip_error_strerror, (zip_error_t * error), (error))
KAVET_LAZY_FORWARD(libzip, int, zip_error_code_zip, (const zip_error_t* error), (error))
KAVET_LAZY_FORWARD(libzip, zip_source_t*, zip_source_buffer_create,
                   (const void* data, zip_uint64_t size, int free_it, zip_error_t* error), (data, size, free_it, error))
KAVET_LAZY_FORWARD(libzip, void, zip_source_free, (zip_source_t * source), (source))
KAVET_LAZY_FORWARD(libzip, zip_t*, zip_open_from_source, (zip_source_t * source, int flags, zip_error_t* error),
                   (source, flags, error))
KAVET_LAZY_FORWARD(libzip, void, zip_discard, (zip_t * archive), (archive))
KAVET_LAZY_FORWARD(libzip, zip_error_t*, zip_get_error, (zip_t * archive), (archive))
KAVET_LAZY_FORWARD(libzip, zip_int64_t, zip_get_num_entries, (zip_t * archive, zip_flags_t flags), (archive, flags))
KAVET_LAZY_FORWARD(libzip, const char*, zip_get_name, (zip_t * archive, zip_uint64_t index, zip_flags_t flags),
                   (archive, index, flags))
KAVET_LAZY_FORWARD(libzip, void, zip_stat_init, (zip_stat_t * stat), (stat))
KAVET_LAZY_FORWARD(libzip, int, zip_stat_index, (zip_t * archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat),
                   (archive, index, flags, stat))
KAVET_LAZY_FORWARD(libzip, zip_file_t*, zip_fopen_index, (zip_t * archive, zip_uint64_t index, zip_flags_t flags),
                   (archive, index, flags))
KAVET_LAZY_FORWARD(libzip, zip_int64_t, zip_fread, (zip_file_t * file, void* buffer, zip_uint64_t size),
                   (file, buffer, size))
KAVET_LAZY_FORWARD(libzip, zip_error_t*, zip_file_get_error, (zip_file_t * file), (file))
KAVET_LAZY_FORWARD(libzip, int, zip_fclose, (zip_file_t * file), (file))
