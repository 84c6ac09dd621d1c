/*
 * Collects every certificate of the system ROOT store as concatenated PEM text. The result is
 * empty when the store cannot be opened, and a certificate whose conversion fails is skipped.
 */
#include "platform/root_certificates.hpp"

#include <cstring>

#include <windows.h>
#include <wincrypt.h>

namespace kavet::platform {

std::string system_root_certificates_pem() {
    std::string pem;
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store) return pem;
    for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert;
         cert = CertEnumCertificatesInStore(store, cert)) {
        // The first call asks for the size; the second writes base64 with BEGIN/END header lines.
        DWORD size = 0;
        if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, CRYPT_STRING_BASE64HEADER, nullptr, &size))
            continue;
        std::string text(size, '\0');
        if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, CRYPT_STRING_BASE64HEADER, text.data(),
                                  &size))
            continue;
        // The size written back counts the terminating zero on some systems and not on others.
        text.resize(std::strlen(text.c_str()));
        pem += text;
    }
    CertCloseStore(store, 0);
    return pem;
}

}  // namespace kavet::platform
