// Run-time defaults of the sanitizer runtimes, linked into every program and test of a sanitizer build
// (cmake/Sanitizers.cmake): stack traces of UBSan's reports, and the suppression files beside this one.
// Options set in UBSAN_OPTIONS or LSAN_OPTIONS are read after these and win. (The GTK backend sets the
// AddressSanitizer's default for the programs with windows.)

extern "C" {

const char* __ubsan_default_options() { return "print_stacktrace=1"; }

const char* __lsan_default_options() { return "suppressions=" KAVET_SANITIZER_DIR "/lsan.supp"; }

}  // extern "C"
