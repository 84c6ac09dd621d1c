// Readable test failures for decoded hand-overs.
#pragma once

#include "platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace kavet::platform {

inline void PrintTo(const SecondInstanceArgs& value, std::ostream* out) {
    *out << "{cwd " << testing::PrintToString(value.cwd) << ", args " << testing::PrintToString(value.args) << "}";
}

}  // namespace kavet::platform
