// Entry of the Windows test program. With "--child" first it plays a second process for the tests
// (see child_process.hpp); otherwise it runs the tests.
#include "child_process.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>

int main(int argc, char** argv) {
    // A crash ends the process at once, with no debugger or dialog waiting for somebody to answer.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    if (argc >= 2 && std::strcmp(argv[1], "--child") == 0) return kavet::test::run_child(argc - 2, argv + 2);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
