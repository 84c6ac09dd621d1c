// Run-time defaults of the sanitizer runtimes, linked into every program and test of a sanitizer build
// (cmake/Sanitizers.cmake): complete stack traces, and the suppression files beside this one. Options set
// in ASAN_OPTIONS, UBSAN_OPTIONS or LSAN_OPTIONS are read after these and win.

extern "C" {

// Allocation stacks unwound in full: the system libraries have no frame pointers, and the leak
// suppressions match functions deep inside them.
const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

const char* __ubsan_default_options() { return "print_stacktrace=1"; }

const char* __lsan_default_options() { return "suppressions=" KAVET_SANITIZER_DIR "/lsan.supp"; }

}  // extern "C"
