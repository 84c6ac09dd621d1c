// The libcurl functions the HTTP client calls (http.cpp), each a call of libcurl's own through
// LazyLibrary: libcurl is opened by the first request. A function the client starts to call needs a line
// here; until it has one the program does not link. When libcurl cannot be opened, initialising it
// fails and no handle is made, so a request fails with the client's own error and the program runs on.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "support/lazy/lazy_library.hpp"

namespace {

kavet::support::lazy::LazyLibrary libcurl(KAVET_CURL_SONAME);

}  // namespace

extern "C" CURLcode curl_global_init(long flags) {
    static auto* const real = libcurl.find<decltype(curl_global_init)>("curl_global_init");
    return real ? real(flags) : CURLE_FAILED_INIT;
}

extern "C" CURL* curl_easy_init() {
    static auto* const real = libcurl.find<decltype(curl_easy_init)>("curl_easy_init");
    return real ? real() : nullptr;
}

// libcurl's header fixes the last named parameter of these two as an enumeration, which C passes as
// the int it is compatible with; clang holds that va_start after a parameter of a type that is
// promoted is undefined in C++. Every ABI this program is built for passes the two alike.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// The option's number says the type of its one argument.
extern "C" CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    static auto* const real = libcurl.need<decltype(curl_easy_setopt)>("curl_easy_setopt");
    va_list args;
    va_start(args, option);
    CURLcode code;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        code = real(handle, option, va_arg(args, long));
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        code = real(handle, option, va_arg(args, curl_off_t));
    } else {
        // Object, function and blob pointers alike.
        code = real(handle, option, va_arg(args, void*));
    }
    va_end(args);
    return code;
}

// Every kind of information is answered through a pointer.
extern "C" CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    static auto* const real = libcurl.need<decltype(curl_easy_getinfo)>("curl_easy_getinfo");
    va_list args;
    va_start(args, info);
    void* out = va_arg(args, void*);
    va_end(args);
    return real(handle, info, out);
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

KAVET_LAZY_FORWARD(libcurl, CURLcode, curl_easy_perform, (CURL * handle), (handle))
KAVET_LAZY_FORWARD(libcurl, void, curl_easy_cleanup, (CURL * handle), (handle))
KAVET_LAZY_FORWARD(libcurl, const char*, curl_easy_strerror, (CURLcode code), (code))
KAVET_LAZY_FORWARD(libcurl, curl_slist*, curl_slist_append, (curl_slist * list, const char* text), (list, text))
KAVET_LAZY_FORWARD(libcurl, void, curl_slist_free_all, (curl_slist * list), (list))
