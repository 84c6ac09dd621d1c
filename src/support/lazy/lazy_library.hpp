// A shared library opened at the first call of one of its functions rather than at the program's start.
// On Linux the program reaches ICU (icu_stubs.cpp), and the updater reaches libcurl with its TLS,
// Kerberos and LDAP libraries and libzip (plugins/updater/lazy/), this way: it defines each function it
// calls of them as a call through a pointer that the library's own function is looked up into once. A
// start that never needs them, such as a second start that hands over, neither loads nor relocates them.
#pragma once

#include <mutex>
#include <string>

namespace kavet::support::lazy {

class LazyLibrary {
public:
    explicit LazyLibrary(const char* soname) : soname_(soname) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // The library's function `name`, the library opened first if it is not yet; nothing when the
    // library cannot be opened (said once on standard error) or has no such function.
    void* find(const char* name);
    template <class F>
    F* find(const char* name) {
        return reinterpret_cast<F*>(find(name));
    }
    // As find, but a library or function that is missing is a panic (std::runtime_error naming it).
    template <class F>
    F* need(const char* name) {
        return reinterpret_cast<F*>(need_symbol(name));
    }

private:
    void* need_symbol(const char* name);

    const char* soname_;
    std::once_flag opened_;
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace kavet::support::lazy

// The name a library exports for `name`, after any renaming macro of its header (ICU's version suffix).
#define KAVET_LAZY_NAME(name) KAVET_LAZY_TEXT(name)
#define KAVET_LAZY_TEXT(text) #text

// Defines the library function NAME, declared by the library's header, as a call of the library's own.
#define KAVET_LAZY_FORWARD(library, ret, name, params, args)                       \
    extern "C" ret name params {                                                   \
        static auto* const real = (library).need<decltype(name)>(KAVET_LAZY_NAME(name)); \
        return real args;                                                          \
    }
