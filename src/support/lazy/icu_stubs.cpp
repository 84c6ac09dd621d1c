// The ICU functions the URL host conversion calls (url_idna.cpp), each a call of ICU's own through
// LazyLibrary: ICU is opened by the first host that is not plain ASCII. A function the conversion
// starts to call needs a definition here; until it has one the program does not link. When ICU cannot
// be opened every call fails with U_MISSING_RESOURCE_ERROR, which the conversion reports as a failure.
#include <unicode/uidna.h>
#include <unicode/ustring.h>

#include "support/lazy/lazy_library.hpp"

namespace {

kavet::support::lazy::LazyLibrary libicuuc(KAVET_ICUUC_SONAME);

// True, with the error set, when ICU's function could not be found.
template <class F>
bool missing(F* real, UErrorCode* status) {
    if (real) return false;
    if (U_SUCCESS(*status)) *status = U_MISSING_RESOURCE_ERROR;
    return true;
}

}  // namespace

extern "C" UIDNA* uidna_openUTS46(uint32_t options, UErrorCode* status) {
    static auto* const real = libicuuc.find<decltype(uidna_openUTS46)>(KAVET_LAZY_NAME(uidna_openUTS46));
    return missing(real, status) ? nullptr : real(options, status);
}

extern "C" int32_t uidna_nameToASCII(const UIDNA* idna, const UChar* name, int32_t length, UChar* dest,
                                     int32_t capacity, UIDNAInfo* info, UErrorCode* status) {
    static auto* const real = libicuuc.find<decltype(uidna_nameToASCII)>(KAVET_LAZY_NAME(uidna_nameToASCII));
    return missing(real, status) ? 0 : real(idna, name, length, dest, capacity, info, status);
}

extern "C" int32_t uidna_labelToUnicode(const UIDNA* idna, const UChar* label, int32_t length, UChar* dest,
                                        int32_t capacity, UIDNAInfo* info, UErrorCode* status) {
    static auto* const real = libicuuc.find<decltype(uidna_labelToUnicode)>(KAVET_LAZY_NAME(uidna_labelToUnicode));
    return missing(real, status) ? 0 : real(idna, label, length, dest, capacity, info, status);
}

extern "C" UChar* u_strFromUTF8WithSub(UChar* dest, int32_t capacity, int32_t* length, const char* source,
                                       int32_t source_length, UChar32 substitute, int32_t* substitutions,
                                       UErrorCode* status) {
    static auto* const real = libicuuc.find<decltype(u_strFromUTF8WithSub)>(KAVET_LAZY_NAME(u_strFromUTF8WithSub));
    return missing(real, status) ? nullptr
                                 : real(dest, capacity, length, source, source_length, substitute, substitutions, status);
}
