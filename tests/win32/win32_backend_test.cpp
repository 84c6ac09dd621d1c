// The Win32 window backend on wine's null graphics driver: the web-view runtime lookup, the display
// records, and real windows driven through the Backend interface.
#include "framework/win32/webview_runtime.hpp"
#include "framework/win32/win32_backend.hpp"
#include "framework/win32/win32_impl.hpp"
#include "platform/win32/wide_text.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace kavet::framework::win32 {
namespace {

constexpr wchar_t CLIENT_KEY[] = L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The runtime's client key in one registry place, removed again when the test ends.
class RuntimeKey {
public:
    // Creates the key in the given registry view (the view flag is OR'd into the access mask) and
    // stores version as the "pv" string value when it is non-null. A null version leaves the key
    // with no value, which the last check of the runtime test relies on.
    RuntimeKey(HKEY root, REGSAM view, const wchar_t* version) : root_(root), view_(view) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(root, CLIENT_KEY, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        if (version)
            RegSetValueExW(key, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                           static_cast<DWORD>((wcslen(version) + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    // Deletes the key from the same view it was created in, so each case cleans up the place it
    // wrote to.
    ~RuntimeKey() { RegDeleteKeyExW(root_, CLIENT_KEY, view_, 0); }

private:
    HKEY root_;
    REGSAM view_;
};

TEST(WebviewRuntime, VersionIsTheFirstPlaceThatHoldsARealOne) {
    // Checked before any key is written, so every case below starts from an empty registry.
    EXPECT_EQ(installed_runtime_version(), std::nullopt) << "a fresh prefix has no runtime";
    struct Case {
        const char* what;
        const wchar_t* machine32;
        const wchar_t* machine64;
        const wchar_t* user;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"user only", nullptr, nullptr, L"120.0.1.2", "120.0.1.2"},
        {"32-bit machine view first", L"119.0.0.1", L"118.0.0.1", L"117.0.0.1", "119.0.0.1"},
        {"64-bit machine view next", nullptr, L"118.0.0.1", L"117.0.0.1", "118.0.0.1"},
        {"0.0.0.0 counts as none", L"0.0.0.0", nullptr, L"117.0.0.1", "117.0.0.1"},
        {"an empty value counts as none", L"", L"", L"0.0.0.0", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The keys live for one pass only: the vector is destroyed at the end of each iteration,
        // which deletes them before the next case.
        std::vector<std::unique_ptr<RuntimeKey>> keys;
        if (c.machine32) keys.push_back(std::make_unique<RuntimeKey>(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, c.machine32));
        if (c.machine64) keys.push_back(std::make_unique<RuntimeKey>(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, c.machine64));
        if (c.user) keys.push_back(std::make_unique<RuntimeKey>(HKEY_CURRENT_USER, 0, c.user));
        EXPECT_EQ(installed_runtime_version(), c.found);
    }
    // A key that exists but holds no "pv" value also counts as no runtime.
    RuntimeKey key_without_value(HKEY_CURRENT_USER, 0, nullptr);
    EXPECT_EQ(installed_runtime_version(), std::nullopt);
}

TEST(Displays, EveryReadableDisplayInEnumerationOrder) {
    const std::vector<DisplayInfo> displays = list_displays();
    ASSERT_FALSE(displays.empty());
    // On the null driver, the first display enumerated has this device name, sits at the origin
    // and has a scale of 1.0.
    EXPECT_EQ(displays[0].name, "\\\\.\\DISPLAY1");
    EXPECT_EQ(displays[0].position, (PhysicalPosition{0, 0}));
    EXPECT_GT(displays[0].size.width, 0u);
    EXPECT_GT(displays[0].size.height, 0u);
    EXPECT_EQ(displays[0].scale_factor, 1.0);
}

TEST(Displays, AHandleThatWentStaleIsNoDisplay) {
    // What a display being removed leaves behind: a handle the system no longer knows.
    EXPECT_EQ(display_info(reinterpret_cast<HMONITOR>(static_cast<intptr_t>(0x7ffe1234))), std::nullopt);
}

struct Events : BackendListener {
    std::vector<WindowId> destroyed;
    void on_window_destroyed(WindowId window) override { destroyed.push_back(window); }
    void on_invoke(WindowId, std::string_view, std::string_view, std::function<void(bool, std::string)>) override {}
    AssetResponse on_asset_request(std::string_view) override { return {}; }
};

class Win32Windows : public testing::Test {
protected:
    // ASSERT in SetUp ends the test before its body runs if the backend cannot start with this
    // listener.
    void SetUp() override { ASSERT_TRUE(backend_.start(events_)); }

    WindowId create(WindowSpec spec) {
        WindowCreateParams params;
        params.spec = std::move(spec);
        params.url = "kavet://localhost/index.html";
        auto id = backend_.create_window(params);
        EXPECT_TRUE(id) << (id ? "" : id.error().message());
        // A failed creation yields 0, after the EXPECT above has recorded the error text.
        return id.value_or(0);
    }
    // Looks up a top-level window by the backend's window class and the UTF-16 form of its title,
    // so each test needs unique titles.
    HWND hwnd(const std::string& title) { return FindWindowW(L"kavet-window", platform::win32::to_wide(title).c_str()); }
    // Runs the loop until the tasks posted so far have run.
    void settle() {
        // The quit task is queued behind every task already posted, so run returns only after
        // those tasks have run. The callback passed to run does nothing.
        backend_.post([this] { backend_.quit(0); });
        backend_.run([] {});
    }

    // Declared before backend_, so the user-hive runtime version exists for the backend's whole
    // life: members are destroyed in reverse order.
    RuntimeKey runtime_{HKEY_CURRENT_USER, 0, L"120.0.0.0"};
    Events events_;
    Win32Backend backend_;
};

TEST_F(Win32Windows, WindowTakesItsSettingsInPhysicalPixels) {
    WindowSpec spec;
    spec.title = "settings";
    spec.width = 640;
    spec.height = 480;
    spec.min_width = 400;
    spec.min_height = 300;
    spec.x = 10;
    spec.y = 20;
    spec.decorations = false;
    const WindowId id = create(spec);
    HWND window = hwnd("settings");
    ASSERT_NE(window, nullptr);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    EXPECT_EQ(backend_.outer_position(id), (PhysicalPosition{10, 20}));
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION, 0);

    // Decorations on keep the client area's size; the minimum size holds for the client area.
    ASSERT_TRUE(backend_.set_decorations(id, true));
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION, WS_CAPTION);
    // The 100x100 request is below the 400x300 minimum, so after settle the client area comes out
    // at the minimum.
    ASSERT_TRUE(backend_.set_size(id, {100, 100}));
    // A negative x is passed as given, and the check below expects it back unchanged.
    ASSERT_TRUE(backend_.set_position(id, {-50, 30}));
    // The size and position changes are read back only after the loop has run.
    settle();
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 400);
    EXPECT_EQ(client.bottom, 300);
    EXPECT_EQ(backend_.outer_position(id), (PhysicalPosition{-50, 30}));

    // The title is UTF-8, and hwnd converts it to UTF-16 for the lookup.
    ASSERT_TRUE(backend_.set_title(id, "renamed \xC3\xA9"));
    EXPECT_EQ(hwnd("renamed \xC3\xA9"), window);
}

TEST_F(Win32Windows, MaximiseFillsTheDisplayThatHoldsTheWindow) {
    WindowSpec spec;
    spec.title = "big";
    const WindowId id = create(spec);
    ASSERT_TRUE(backend_.maximize(id));
    EXPECT_TRUE(IsZoomed(hwnd("big")));
    auto display = backend_.display_of(id);
    // Both the result and the value it holds must be set before the name is compared.
    ASSERT_TRUE(display && *display);
    EXPECT_EQ((*display)->name, list_displays()[0].name);
}

TEST_F(Win32Windows, CloseRequestDestroysTheWindowAndReportsIt) {
    WindowSpec spec;
    spec.title = "closing";
    const WindowId id = create(spec);
    backend_.request_close(id);
    // request_close only queues the close, so the window still exists until the loop runs.
    EXPECT_NE(hwnd("closing"), nullptr) << "the close is carried out by the loop";
    settle();
    EXPECT_EQ(hwnd("closing"), nullptr);
    EXPECT_EQ(events_.destroyed, std::vector<WindowId>{id});
    // Once the window is destroyed, its id no longer names a window and calls on it fail.
    EXPECT_FALSE(backend_.set_title(id, "gone"));
}

TEST_F(Win32Windows, TasksRunInPostingOrderAndNotAfterTheLoopEnded) {
    std::vector<int> ran;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(backend_.post([&ran, i] { ran.push_back(i); }));
    settle();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
    // After run has returned, post refuses new tasks and this lambda never runs.
    EXPECT_FALSE(backend_.post([&ran] { ran.push_back(99); }));
}

}  // namespace
}  // namespace kavet::framework::win32
