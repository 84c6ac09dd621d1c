// Reads back what the process's log received: installs, once per test process, the real logger with
// the program's Info filter writing into a private file, and gives the lines written since a mark.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavet::test_support {

class LogCapture {
public:
    // Installs the capturing logger on first use; this capture sees only what is written after it.
    LogCapture();

    // The messages of the records of `target` at `level` ("ERROR"), in order. A message of several
    // lines comes back as its first line.
    std::vector<std::string> messages(std::string_view target, std::string_view level) const;

private:
    size_t start_ = 0;
};

}  // namespace kavet::test_support
