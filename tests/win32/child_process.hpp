// A second process for the Windows tests: this same program started with "--child".
//   --child start ID [ARGS...]      settles its role for identifier ID; exits 0 when it handed over,
//                                   10 when unlinked, 11 when it became the first instance
//   --child send ID DWDATA HEX      sends WM_COPYDATA with these bytes (HEX, "-" for no data) to the
//                                   hand-over window of ID; exits with the answer, 20 when not found
#pragma once

#include <string>

namespace kavet::test {

inline constexpr int CHILD_UNLINKED = 10;
inline constexpr int CHILD_FIRST = 11;
inline constexpr int CHILD_NO_WINDOW = 20;

int run_child(int argc, char** argv);

// Starts this program with "--child " + `args` (command-line text) in folder `cwd` (empty: ours),
// handles this thread's window messages until it ends, and gives its exit status (-1 on failure).
int run_child_process(const std::wstring& args, const std::wstring& cwd = L"");

// The command line's program name as the child will have it: this program's path.
std::wstring own_path();

}  // namespace kavet::test
