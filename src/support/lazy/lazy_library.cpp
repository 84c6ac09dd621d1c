#include "support/lazy/lazy_library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <stdexcept>

namespace kavet::support::lazy {

void* LazyLibrary::find(const char* name) {
    std::call_once(opened_, [this] {
        // Local, so that its functions never stand in for the program's definitions of the same names.
        handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
        if (handle_) return;
        const char* why = dlerror();
        error_ = std::string("cannot load ") + soname_ + ": " + (why ? why : "unknown error");
        std::fprintf(stderr, "%s\n", error_.c_str());
    });
    if (!handle_) return nullptr;
    return dlsym(handle_, name);
}

void* LazyLibrary::need_symbol(const char* name) {
    void* symbol = find(name);
    if (!symbol) throw std::runtime_error(handle_ ? std::string(soname_) + " has no function " + name : error_);
    return symbol;
}

}  // namespace kavet::support::lazy
