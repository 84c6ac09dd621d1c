// The loader behind the libraries opened at their first use: the library is opened by the first
// look-up; a missing library or function answers nothing, or, where the function is needed, is a panic
// that names it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/lazy/lazy_library.hpp"

namespace kavet::support::lazy {
namespace {

using Version = const char*();

TEST(LazyLibrary, FindsTheFunctionsOfALibraryOnDemand) {
    LazyLibrary zlib("libz.so.1");
    auto* version = zlib.find<Version>("zlibVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_STRNE(version(), "");
    EXPECT_EQ(zlib.need<Version>("zlibVersion"), version);
    EXPECT_EQ(zlib.find("kavet_no_such_function"), nullptr);
}

std::string panic_text(LazyLibrary& library, const char* name) {
    try {
        library.need<Version>(name);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no panic";
}

TEST(LazyLibrary, AMissingLibraryOrFunctionAnswersNothingOrPanicsNamingIt) {
    LazyLibrary missing("libkavet-missing.so.0");
    EXPECT_EQ(missing.find("anything"), nullptr);
    EXPECT_EQ(missing.find("anything"), nullptr);  // asked again, still nothing
    EXPECT_TRUE(panic_text(missing, "anything").starts_with("cannot load libkavet-missing.so.0: "));
    LazyLibrary zlib("libz.so.1");
    EXPECT_EQ(panic_text(zlib, "kavet_no_such_function"), "libz.so.1 has no function kavet_no_such_function");
}

}  // namespace
}  // namespace kavet::support::lazy
