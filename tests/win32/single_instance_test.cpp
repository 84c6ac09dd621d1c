// The Windows hand-over between two processes: the real mutex, hand-over window and WM_COPYDATA.
#include "child_process.hpp"
#include "platform/single_instance_transport.hpp"
#include "platform/win32/wide_text.hpp"
#include "../platform/single_instance_printer.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kavet::platform {
namespace {

using test::run_child_process;
using win32::to_utf8;
using win32::to_wide;

// UTF-8 bytes of U+FFFD, the replacement character, which the expected results hold where the sent
// bytes were invalid UTF-8.
const std::string FFFD = "\xEF\xBF\xBD";

// Gives each test its own identifier, so the mutex, window class and title from
// single_instance_names never collide with another test or another run.
class Win32SingleInstance : public testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        // Process id plus a per-process counter: e.g. the second test in process 4321 uses
        // com.kavet.test-4321-2.
        identifier_ = "com.kavet.test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
        names_ = single_instance_names(identifier_);
    }

    SingleInstanceConfig config() {
        // The capture holds a copy of token_, so token_.use_count() shows whether the hand-over
        // still keeps this callback alive.
        return {identifier_, [this, token = token_](SecondInstanceArgs args) { received_.push_back(std::move(args)); },
                nullptr};
    }
    // Finds the window from the identifier's class and title, the same way the child's send does.
    HWND find_hand_over_window() const {
        return FindWindowW(to_wide(names_.window_class).c_str(), to_wide(names_.window_title).c_str());
    }
    std::wstring id() const { return to_wide(identifier_); }

    std::string identifier_;
    SingleInstanceNames names_;
    std::shared_ptr<int> token_ = std::make_shared<int>(0);  // held by the callback, so by the record
    std::vector<SecondInstanceArgs> received_;
};

TEST_F(Win32SingleInstance, SecondProcessHandsOverItsFolderAndArguments) {
    auto first = start_single_instance(config());
    ASSERT_EQ(first.role, SingleInstanceRole::FirstInstance);
    HWND window = find_hand_over_window();
    ASSERT_NE(window, nullptr);
    const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    EXPECT_EQ(ex_style & 0x080800A0u, 0x080800A0u);
    EXPECT_EQ(style & 0xFFFF0000u & ~static_cast<DWORD>(WS_CLIPSIBLINGS), 0x90000000u);

    // A working folder and an argument outside ASCII, and an argument holding "|".
    std::wstring temp(MAX_PATH, L'\0');
    // GetTempPathW's result already ends in a backslash, so the folder name is appended directly;
    // it contains é to test a non-ASCII working folder.
    temp.resize(GetTempPathW(MAX_PATH, temp.data()));
    const std::wstring cwd = temp + L"kavet-d\u00e9-" + id();
    ASSERT_TRUE(CreateDirectoryW(cwd.c_str(), nullptr));

    // Exit 0 means the child handed over; the callback runs on this thread while run_child_process
    // dispatches messages, so received_ is filled when it returns.
    EXPECT_EQ(run_child_process(L"start " + id() + L" a \"b|c\" \u00e9t\u00e9", cwd), 0);
    RemoveDirectoryW(cwd.c_str());
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0].cwd, to_utf8(cwd));
    // The first item is this program's path; the child's quoted "b|c" is expected back as two
    // items, b and c.
    const std::vector<std::string> expected = {*to_utf8(test::own_path()), "--child", "start", identifier_, "a",
                                               "b", "c", "\xC3\xA9t\xC3\xA9"};
    EXPECT_EQ(received_[0].args, expected);
}

TEST_F(Win32SingleInstance, ForeignMessagesAreAnsweredAndDecodedSafely) {
    auto first = start_single_instance(config());
    ASSERT_EQ(first.role, SingleInstanceRole::FirstInstance);
    struct Case {
        const char* dw_data;
        const wchar_t* hex;
        std::optional<SecondInstanceArgs> received;
    };
    // Each case sends raw bytes; every case expects exit status 1 from the window, including
    // dwData 7, and received tells whether the callback ran and with what.
    const std::vector<Case> cases = {
        {"7", L"447c7000", std::nullopt},                                          // "D|p\0", other dwData
        {"1542", L"447c707c61", SecondInstanceArgs{"D", {"p", "a"}}},              // "D|p|a", no NUL
        {"1542", L"447c70007c6576696c", SecondInstanceArgs{"D", {"p"}}},           // "D|p\0|evil"
        {"1542", L"44ff7cc3", SecondInstanceArgs{"D" + FFFD, {FFFD}}},               // invalid UTF-8
        {"1542", L"-", SecondInstanceArgs{"", {}}},                                  // no data at all
    };
    for (const auto& c : cases) {
        // Counted before each send, so every case is checked only for what it adds.
        const size_t before = received_.size();
        std::wstring args = L"send " + id() + L" " + to_wide(c.dw_data) + L" " + c.hex;
        EXPECT_EQ(run_child_process(args), 1) << c.dw_data << " " << to_utf8(c.hex).value_or("");
        if (c.received) {
            ASSERT_EQ(received_.size(), before + 1);
            EXPECT_EQ(received_.back(), *c.received);
        } else {
            EXPECT_EQ(received_.size(), before);
        }
    }
}

TEST_F(Win32SingleInstance, DataEndingAtAnUnreadablePageIsNotReadPast) {
    auto first = start_single_instance(config());
    HWND window = find_hand_over_window();
    ASSERT_NE(window, nullptr);
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const size_t page = info.dwPageSize;
    // Two pages, the second made inaccessible, so the data ends exactly at the boundary; with
    // 4096-byte pages it starts at base + 4091 and any read past cbData faults.
    auto* base = static_cast<char*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(base, nullptr);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(base + page, page, PAGE_NOACCESS, &old));
    const std::string text = "D|abc";  // no NUL; the next byte is unreadable
    char* data = base + page - text.size();
    std::copy(text.begin(), text.end(), data);

    COPYDATASTRUCT message{SECOND_INSTANCE_DW_DATA, static_cast<DWORD>(text.size()), data};
    EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message)), 1);
    ASSERT_EQ(received_.size(), 1u);
    // With no NUL and one separator, the 5 bytes give cwd "D" and the single argument "abc".
    EXPECT_EQ(received_[0], (SecondInstanceArgs{"D", {"abc"}}));
    VirtualFree(base, 0, MEM_RELEASE);
}

TEST_F(Win32SingleInstance, MutexWithoutWindowRunsUnlinked) {
    // The mutex exists but no hand-over window does; the child and a start in this process both
    // then report Unlinked, with no hold and no window created.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, to_wide(names_.mutex).c_str());
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(run_child_process(L"start " + id()), test::CHILD_UNLINKED);

    auto start = start_single_instance(config());
    EXPECT_EQ(start.role, SingleInstanceRole::Unlinked);
    EXPECT_EQ(start.hold, nullptr);
    EXPECT_EQ(find_hand_over_window(), nullptr);
    CloseHandle(mutex);
}

TEST_F(Win32SingleInstance, ExitCleanUpFreesTheNameForTheNextStart) {
    auto first = start_single_instance(config());
    ASSERT_EQ(first.role, SingleInstanceRole::FirstInstance);
    // Above 1 because the copy of token_ inside the hand-over's callback is still alive.
    EXPECT_GT(token_.use_count(), 1);
    // Resetting hold is the exit clean-up: afterwards the callback is freed, the window is gone,
    // and a new child becomes the first instance for the same identifier.
    first.hold.reset();
    EXPECT_EQ(token_.use_count(), 1) << "the hand-over record was not freed";
    EXPECT_EQ(find_hand_over_window(), nullptr);
    EXPECT_EQ(run_child_process(L"start " + id()), test::CHILD_FIRST);
}

}  // namespace
}  // namespace kavet::platform
