// The system's trusted root certificates, for a TLS stack that stops trusting them once it is handed
// a CA of its own: Windows' certificate verification (Schannel through libcurl) trusts only the given
// certificates then, so a build that trusts one extra CA passes these along with it.
#pragma once

#include <string>

namespace kavet::platform {

// The certificates of the user's ROOT store (which takes in the machine's) as PEM text on Windows;
// empty on Linux, where libcurl names the system's bundle file itself.
std::string system_root_certificates_pem();

}  // namespace kavet::platform
