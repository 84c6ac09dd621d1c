// The user's root store as PEM text, which the HTTP client hands to the TLS stack beside a test
// build's extra CA (the stack then trusts nothing else). wine fills the store from the build
// machine's own roots.
#include <gtest/gtest.h>

#include <string>

#include "platform/root_certificates.hpp"

namespace kavet::platform {
namespace {

TEST(RootCertificates, TheStoreComesAsWholePemBlocks) {
    const std::string pem = system_root_certificates_pem();
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    const std::string end = "-----END CERTIFICATE-----";
    size_t blocks = 0;
    for (size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at + 1)) {
        const size_t close = pem.find(end, at);
        ASSERT_NE(close, std::string::npos) << "an unfinished block at " << at;
        EXPECT_GT(pem.find(begin, at + 1), close) << "a block inside a block at " << at;
        ++blocks;
    }
    EXPECT_GT(blocks, 10u);
    EXPECT_EQ(pem.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace kavet::platform
