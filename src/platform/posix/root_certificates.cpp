/*
 * Always empty: on Linux libcurl locates the system bundle itself.
 */
#include "platform/root_certificates.hpp"

namespace kavet::platform {

std::string system_root_certificates_pem() { return {}; }

}  // namespace kavet::platform
