/*
 * Tests sync_customer_screen and watch_displays on the in-memory backend under a manual clock. The
 * behaviour checked: from the display list and the main window, whether to open, keep or close the
 * customer window, which display it targets, the delayed placement (position, size, maximise,
 * focus), the records it logs and the watcher's schedule. Each test builds a Bed, runs a check
 * directly or spawns the watcher, moves the clock and then compares the backend's call list and
 * the log records that LogCapture reads from the real logger. Tasks run on real threads while time
 * moves only by hand, so tests settle or poll with eventually before advancing the clock or
 * checking results. The logger is installed once for the program, and each Bed marks where its
 * records start.
 */
#include "shell/customer_screen.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "framework/fake/fake_app.hpp"
#include "framework/runtime.hpp"
#include "framework/window_ops.hpp"
#include "plugins/log/logger.hpp"

namespace kavet::shell {
namespace {

using namespace std::chrono_literals;
using framework::AppHandle;
using framework::DisplayInfo;
using framework::Duration;
using framework::PhysicalPosition;
using framework::fake::FakeApp;
using framework::fake::FakeBackend;
using framework::fake::FakeOp;
using plugins::log::Level;

// Waits in real time until `done` holds; the manual clock only moves when a test moves it.
template <class F>
bool eventually(F done) {
    // Polls up to 3000 times 1 ms apart, so a condition gets at least three seconds of real time
    // before this gives up with false; callers wrap the result in an assertion.
    for (int i = 0; i < 3000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Time for a task that has nothing to show to run to its end, or for a task just spawned to reach
// its first wait: a sleep's deadline is taken from the clock when the task gets there.
void settle() { std::this_thread::sleep_for(50ms); }

// A display whose work area leaves 40 pixels for a bar at the bottom.
DisplayInfo display(std::optional<std::string> name, int32_t x, int32_t y, uint32_t width, uint32_t height) {
    DisplayInfo d;
    d.name = std::move(name);
    d.position = {x, y};
    d.size = {width, height};
    // The work area keeps the display's corner, so a 1920x1080 display gets a 1920x1040 work area
    // at the same point; the placed record prints this corner.
    d.work_area = {{x, y}, {width, height - 40}};
    return d;
}

// The real logger, installed once for this program, writing to a scratch file and stamping each line
// with the task runtime's clock, so that a record's time is the manual clock's time in whole seconds.
class LogCapture {
public:
    // One parsed log line: the target and level as written, the message with any continuation
    // lines, and the time of day as a duration.
    struct Record {
        std::string target;
        std::string level;
        std::string message;
        Duration at;
    };

    // The function-local static builds the capture, and so installs the logger, only on the first
    // call.
    static LogCapture& instance() {
        static LogCapture capture;
        return capture;
    }
    // Later calls of records() see only what is written from now on.
    void clear() { from_ = lseek(fd_, 0, SEEK_END); }
    std::vector<Record> records() const {
        // Reads from the mark set by clear to the current end; pread takes an explicit offset, so
        // the read does not depend on the descriptor's position.
        std::string text(static_cast<size_t>(lseek(fd_, 0, SEEK_END) - from_), '\0');
        if (pread(fd_, text.data(), text.size(), from_) != static_cast<ssize_t>(text.size())) ADD_FAILURE();
        // Matches "[date][HH:MM:SS][target][LEVEL] message"; the date is skipped, groups 1 to 3
        // are the time, 4 the target, 5 the level, 6 the message.
        static const std::regex head(
            R"(^\[\d{4}-\d\d-\d\d\]\[(\d\d):(\d\d):(\d\d)\]\[([^\]]*)\]\[([A-Z]+)\] (.*)$)");
        std::vector<Record> out;
        size_t begin = 0;
        for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
            const std::string line = text.substr(begin, end - begin);
            std::smatch m;
            if (std::regex_match(line, m, head)) {
                // For example "[..][00:00:12][kavet][INFO] x" gives at = 12 s.
                const auto at = std::chrono::hours(std::stoi(m[1])) + std::chrono::minutes(std::stoi(m[2])) +
                                std::chrono::seconds(std::stoi(m[3]));
                out.push_back({m[4], m[5], m[6], at});
            } else if (!out.empty()) {
                // A line that does not match the head continues the previous record, as with the
                // three-line error records checked below.
                out.back().message += "\n" + line;  // a record of several lines
            } else {
                // A line without a head before any record cannot belong to one, so the test fails.
                ADD_FAILURE() << "not a log line: " << line;
            }
        }
        return out;
    }

private:
    LogCapture() {
        char path[] = "/tmp/kavet-shell-log-XXXXXX";
        // Failing to make the capture file leaves nothing to test against, so the program stops.
        fd_ = mkstemp(path);
        if (fd_ < 0) std::abort();
        // With its name removed, the file lives only as long as the open descriptor and needs no
        // cleanup.
        unlink(path);
        // The capture file is the out target, no log file is used (-1), and err is standard error
        // (2).
        plugins::log::Logger::Targets targets{.out = fd_, .file = -1, .err = 2};
        // The logger calls this for each record, so its stamps follow the manual clock rather than
        // wall time.
        auto clock = [] {
            return plugins::log::TimePoint(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(framework::runtime_now()));
        };
        // A second logger cannot be installed; without this one the tests could not see any
        // records, so the program aborts.
        if (!plugins::log::install_logger(std::make_unique<plugins::log::Logger>(targets, Level::Info, clock))) {
            std::fprintf(stderr, "another logger is installed in this test program\n");
            std::abort();
        }
    }
    // The unnamed capture file's descriptor.
    int fd_ = -1;
    // Offset where the current test's records begin, set by clear.
    off_t from_ = 0;
};

// "INFO message" for each record written since the test began.
std::vector<std::string> records() {
    std::vector<std::string> out;
    for (const auto& r : LogCapture::instance().records()) {
        // Every record read must carry the target "kavet".
        EXPECT_EQ(r.target, "kavet");
        out.push_back(r.level + " " + r.message);
    }
    return out;
}

// Counts exact matches only, so "focus customer-screen" does not match a call with anything more
// in it.
size_t count_calls(const std::vector<std::string>& calls, const std::string& call) {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

// One application on the in-memory backend with the window "main" and the given displays.
class Bed {
public:
    explicit Bed(std::vector<DisplayInfo> displays) {
        backend().set_displays(std::move(displays));
        // A fresh Bed starts a fresh record window, so records() shows only what this test caused.
        LogCapture::instance().clear();
    }
    // Forgets every window, so that tasks still running after the test (the watcher never ends)
    // find no main window and stay silent.
    ~Bed() {
        // The handle is copied into the task, which runs cleanup on the main thread.
        fake_.on_main([app = app()] { app.cleanup_before_exit(); });
    }

    AppHandle app() const { return fake_.handle(); }
    FakeBackend& backend() const { return fake_.backend(); }
    void on_main(std::function<void()> task) const { fake_.on_main(std::move(task)); }

    // The main window must exist, since its lookup result is dereferenced, and the reference
    // capture needs on_main to finish the task before returning.
    void move_main(PhysicalPosition position) const {
        on_main(
            [&] { (void)framework::set_window_position(*app().find_window(MAIN_WINDOW_LABEL), position); });
    }
    // A customer window opened directly, without a placement task.
    void open_customer_window() const {
        // Label, address and title; opening directly skips sync_customer_screen, so no record and
        // no placement follow.
        framework::WebviewWindowOptions options{std::string(CUSTOMER_SCREEN_LABEL), "https://example.com/",
                                                "C"};
        ASSERT_TRUE(framework::open_webview_window(app(), options));
        // Clears the create call so tests compare only what comes after.
        backend().clear_calls();
    }
    void user_close(std::string_view label) const {
        backend().user_close(std::string(label));
        // Closing is handled asynchronously, so this waits until the window is really gone.
        ASSERT_TRUE(eventually([&] { return !app().find_window(label); }));
    }
    // Moves the clock past the placement delay and waits until the placement has focused the window.
    void finish_placement() const {
        // The placement task takes its deadline when it reaches its sleep; settling first ensures
        // it is asleep, or the advance would come too early and it would wait a whole further
        // delay.
        settle();
        framework::advance_manual_clock(PLACEMENT_DELAY);
        // Focusing is the placement's last step, so seeing it means the placement has ended.
        ASSERT_TRUE(eventually([&] { return count_calls(backend().calls(), "focus customer-screen") > 0; }));
    }

private:
    // Each Bed owns its own application and backend; only the logger and clock are shared.
    FakeApp fake_{framework::fake::test_context()};
};

class CustomerScreen : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Switching to the manual clock here covers every test; creating the capture installs the
        // logger before any task writes.
        framework::use_manual_clock();
        LogCapture::instance();
    }
};

// Raw strings keep the backslashes as written; the records show them doubled, as in
// "\\\\.\\DISPLAY2".
const std::string DISPLAY1 = R"(\\.\DISPLAY1)";
const std::string DISPLAY2 = R"(\\.\DISPLAY2)";

TEST_F(CustomerScreen, TwoDisplaysOpenOneWindowThatIsPlacedOnTheOtherDisplayAfterTheDelay) {
    Bed bed({display(DISPLAY1, 0, 0, 1920, 1080), display(DISPLAY2, 1920, -8, 1280, 1024)});
    bed.backend().clear_calls();

    // The setup hook's run on the main thread: the window exists when the check returns.
    bool opened = false;
    // opened is read right after on_main returns, so the window must exist once the synchronous
    // check on the main thread is done.
    bed.on_main([&] {
        sync_customer_screen(bed.app());
        opened = bed.app().find_window(CUSTOMER_SCREEN_LABEL).has_value();
    });
    EXPECT_TRUE(opened);
    // Only one create appears in the calls below, so this second check sees the window and creates
    // nothing.
    sync_customer_screen(bed.app());  // the watcher's first tick finds it and does nothing

    auto window = bed.backend().window(std::string(CUSTOMER_SCREEN_LABEL));
    ASSERT_TRUE(window);
    // The address from customer_screen_url gets "?d=1" appended.
    EXPECT_EQ(window->params.url, customer_screen_url() + "?d=1");
    EXPECT_EQ(window->params.spec.url.kind, framework::WindowUrl::Kind::External);
    EXPECT_EQ(window->title, "Kavet Customer Screen");
    EXPECT_FALSE(window->maximized);
    EXPECT_TRUE(window->visible);
    EXPECT_TRUE(window->decorations);
    EXPECT_TRUE(window->focused);
    // The window opens at 800x600, visible and focused but not maximised; placement changes this
    // later.
    EXPECT_EQ(window->size, (framework::PhysicalSize{800, 600}));

    settle();
    // One millisecond short of the delay, only the create call has happened.
    framework::advance_manual_clock(PLACEMENT_DELAY - 1ms);
    settle();
    EXPECT_EQ(bed.backend().calls(), std::vector<std::string>{"create customer-screen"});

    bed.finish_placement();
    // Placement moves the window to the target display's corner (1920,-8), sizes it to that
    // display (1280x1024), maximises it, then focuses it, in that order.
    EXPECT_EQ(bed.backend().calls(),
              (std::vector<std::string>{"create customer-screen", "position customer-screen 1920,-8",
                                        "size customer-screen 1280x1024", "maximize customer-screen",
                                        "focus customer-screen"}));
    window = bed.backend().window(std::string(CUSTOMER_SCREEN_LABEL));
    EXPECT_TRUE(window->maximized);
    EXPECT_TRUE(window->focused);
    // One record when opening and one when placed, both naming the target; the placed position is
    // the work-area corner, here equal to the display corner.
    EXPECT_EQ(
        records(),
        (std::vector<std::string>{
            R"(INFO second display detected; opening customer screen on Some("\\\\.\\DISPLAY2"))",
            R"(INFO customer screen placed at PhysicalPosition { x: 1920, y: -8 } on monitor Some("\\\\.\\DISPLAY2"))",
        }));
}

struct TargetCase {
    const char* what;
    std::vector<DisplayInfo> displays;
    PhysicalPosition main_at;
    // Makes the backend's query for the display under a window fail during the check.
    bool display_query_fails;
    size_t target;  // index into displays
};

TEST_F(CustomerScreen, TheTargetIsTheFirstDisplayWhoseCornerDiffersFromTheMainWindowsDisplay) {
    const DisplayInfo a = display("A", 0, 0, 1920, 1080);
    // The target is the first listed display whose corner differs from the main window's display.
    // With main at (-1100,-100) inside B (-1280..0, -200..824), A is first with another corner, so
    // index 0. With equal corners nothing differs and index 0 is taken. When the query fails,
    // index 0 is taken wherever main stands.
    const std::vector<TargetCase> cases = {
        {"main on the first", {a, display("B", 1920, -8, 1280, 1024)}, {100, 100}, false, 1},
        {"main on the second", {a, display("B", -1280, -200, 1280, 1024)}, {-1100, -100}, false, 0},
        {"three displays, main on the first",
         {a, display("B", 1920, 0, 1920, 1080), display("C", -1920, 0, 1920, 1080)},
         {100, 100},
         false,
         1},
        {"three displays, main on the third",
         {a, display("B", 1920, 0, 1920, 1080), display("C", -1920, 0, 1920, 1080)},
         {-1800, 100},
         false,
         0},
        {"same positions", {a, display("B", 0, 0, 1280, 1024)}, {100, 100}, false, 0},
        {"only the corner counts: same corner, other size and name, is skipped",
         {a, display("B", 0, 0, 3840, 2160), display("C", 3840, 0, 1920, 1080)},
         {100, 100},
         false,
         2},
        {"one coordinate differing is enough", {a, display("B", 0, 1080, 1920, 1080)}, {100, 100}, false, 1},
        {"display query fails, main on the first",
         {a, display("B", 1920, 0, 1920, 1080)},
         {100, 100},
         true,
         0},
        {"display query fails, main on the second",
         {a, display("B", 1920, 0, 1920, 1080)},
         {2000, 100},
         true,
         0},
        {"a target without a name", {a, display(std::nullopt, -1920, -8, 1920, 1080)}, {100, 100}, false, 1},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new Bed per case gives fresh windows and clears the records.
        Bed bed(c.displays);
        bed.move_main(c.main_at);
        // The second argument turns the injected failure on or off.
        bed.backend().fail(FakeOp::DisplayOf, c.display_query_fails);
        bed.backend().clear_calls();

        sync_customer_screen(bed.app());
        const DisplayInfo& target = c.displays[c.target];
        // The optional name in its record form, such as Some("B") in the literal records of other
        // tests.
        const std::string name = support::optional_name_form(target.name);
        EXPECT_EQ(records(), std::vector<std::string>{
                                 "INFO second display detected; opening customer screen on " + name});

        // The failure is lifted before placement because a failing display query during placement
        // writes no placed record (see the PlacementFailure cases).
        bed.backend().fail(FakeOp::DisplayOf, false);
        bed.finish_placement();
        const auto calls = bed.backend().calls();
        // Position and size each happen exactly once, with the target's corner and size.
        EXPECT_EQ(count_calls(calls, "position customer-screen " + std::to_string(target.position.x) + "," +
                                         std::to_string(target.position.y)),
                  1u);
        EXPECT_EQ(count_calls(calls, "size customer-screen " + std::to_string(target.size.width) + "x" +
                                         std::to_string(target.size.height)),
                  1u);
        // Exactly the opening record and the placed record, nothing more.
        ASSERT_EQ(records().size(), 2u);
        EXPECT_EQ(records()[1], "INFO customer screen placed at " +
                                    framework::position_diag(target.work_area.position).compact() +
                                    " on monitor " + name);
    }
}

TEST_F(CustomerScreen, FewerThanTwoDisplaysCloseAnOpenCustomerWindowWithoutARecord) {
    for (bool customer_open : {false, true}) {
        SCOPED_TRACE(customer_open ? "customer window open" : "no customer window");
        Bed bed({display("A", 0, 0, 1920, 1080)});
        if (customer_open) bed.open_customer_window();
        bed.backend().clear_calls();

        sync_customer_screen(bed.app());
        // Closing is asynchronous, hence the wait; with no customer window open, the condition
        // holds at once.
        EXPECT_TRUE(eventually([&] { return !bed.app().find_window(CUSTOMER_SCREEN_LABEL); }));
        // Lets any late call arrive before the call list is compared.
        settle();
        EXPECT_EQ(bed.backend().calls(), customer_open ? std::vector<std::string>{"close customer-screen"}
                                                       : std::vector<std::string>{});
        // Closing for too few displays writes no record.
        EXPECT_EQ(records(), std::vector<std::string>{});
    }
}

TEST_F(CustomerScreen, ZeroDisplaysCountAsFewerThanTwo) {
    Bed bed({});
    // With an empty list the open window is closed as with one display.
    bed.open_customer_window();
    sync_customer_screen(bed.app());
    EXPECT_TRUE(eventually([&] { return !bed.app().find_window(CUSTOMER_SCREEN_LABEL); }));
    EXPECT_EQ(records(), std::vector<std::string>{});
}

TEST_F(CustomerScreen, AnOpenCustomerWindowIsLeftAloneWhereverItStands) {
    Bed bed({display("A", 0, 0, 1920, 1080), display("B", 1920, 0, 1920, 1080)});
    bed.open_customer_window();  // at 0, 0: on the main window's display
    sync_customer_screen(bed.app());
    settle();
    // An existing window is neither moved nor closed, even on the main window's display, and
    // nothing is logged.
    EXPECT_EQ(bed.backend().calls(), std::vector<std::string>{});
    EXPECT_EQ(records(), std::vector<std::string>{});
}

TEST_F(CustomerScreen, WithoutAMainWindowNothingChangesWhateverTheDisplays) {
    Bed bed({display("A", 0, 0, 1920, 1080)});
    bed.open_customer_window();
    bed.user_close(MAIN_WINDOW_LABEL);  // the customer window keeps the application running
    // No error record follows from the failing list, so without a main window the check ends
    // before reading the displays.
    bed.backend().fail(FakeOp::Monitors);
    bed.backend().clear_calls();

    sync_customer_screen(bed.app());
    // The second run reads one display, yet the customer window stays because the main window is
    // missing.
    bed.backend().fail(FakeOp::Monitors, false);
    sync_customer_screen(bed.app());
    settle();
    EXPECT_TRUE(bed.app().find_window(CUSTOMER_SCREEN_LABEL));
    EXPECT_EQ(bed.backend().calls(), std::vector<std::string>{});
    EXPECT_EQ(records(), std::vector<std::string>{});
}

TEST_F(CustomerScreen, AFailingDisplayListIsLoggedEachRunAndLeavesTheCustomerWindowOpen) {
    Bed bed({display("A", 0, 0, 1920, 1080)});
    bed.open_customer_window();
    bed.backend().fail(FakeOp::Monitors);

    // Each run logs the failure again; the customer window is not closed when the list cannot be
    // read.
    sync_customer_screen(bed.app());
    sync_customer_screen(bed.app());
    settle();
    EXPECT_TRUE(bed.app().find_window(CUSTOMER_SCREEN_LABEL));
    // The record spans three lines, joined into one by LogCapture::records.
    const std::string record =
        "ERROR failed to enumerate monitors: Runtime(\n    \"injected failure: monitors\",\n)";
    EXPECT_EQ(records(), (std::vector<std::string>{record, record}));

    // The next run must read the list successfully before the window is closed.
    bed.backend().fail(FakeOp::Monitors, false);  // a later run reads the list and closes it
    sync_customer_screen(bed.app());
    EXPECT_TRUE(eventually([&] { return !bed.app().find_window(CUSTOMER_SCREEN_LABEL); }));
}

TEST_F(CustomerScreen, AnAddressThatDoesNotParseIsLoggedAfterTheDisplayRecord) {
    Bed bed({display("A", 0, 0, 1920, 1080), display("B", 1920, 0, 1920, 1080)});
    bed.backend().clear_calls();
    // The second argument is the address to open; "customer screen" does not parse as an absolute
    // address, which is logged after the display record, and no window is created.
    sync_customer_screen(bed.app(), "customer screen");
    EXPECT_EQ(records(), (std::vector<std::string>{
                             R"(INFO second display detected; opening customer screen on Some("B"))",
                             "ERROR invalid customer screen url: RelativeUrlWithoutBase",
                         }));
    EXPECT_FALSE(bed.app().find_window(CUSTOMER_SCREEN_LABEL));
    EXPECT_EQ(bed.backend().calls(), std::vector<std::string>{});
}

TEST_F(CustomerScreen, AWindowThatCannotOpenIsLoggedAndTheNextRunTriesAgain) {
    Bed bed({display("A", 0, 0, 1920, 1080), display("B", 1920, 0, 1920, 1080)});
    // With creation failing, nothing is left behind and no placement follows.
    bed.backend().fail(FakeOp::Create);
    sync_customer_screen(bed.app());
    EXPECT_FALSE(bed.app().find_window(CUSTOMER_SCREEN_LABEL));
    EXPECT_EQ(
        records(),
        (std::vector<std::string>{
            R"(INFO second display detected; opening customer screen on Some("B"))",
            "ERROR failed to open customer screen window: Runtime(\n    \"injected failure: create\",\n)",
        }));

    // The next run sees no window and tries the creation again.
    bed.backend().fail(FakeOp::Create, false);
    sync_customer_screen(bed.app());
    EXPECT_TRUE(bed.app().find_window(CUSTOMER_SCREEN_LABEL));
    // The new window's placement runs through to its focus step.
    bed.finish_placement();
}

TEST_F(CustomerScreen, AWindowClosedDuringTheDelayIsNotReportedAsPlacedAndTheNextRunOpensANewOne) {
    Bed bed({display("A", 0, 0, 1920, 1080), display("B", 1920, 0, 1920, 1080)});
    // The window opened here is closed by the user before its placement delay ends.
    sync_customer_screen(bed.app());
    bed.user_close(CUSTOMER_SCREEN_LABEL);
    bed.backend().clear_calls();
    // The placement task must be asleep before the clock passes its deadline.
    settle();
    framework::advance_manual_clock(PLACEMENT_DELAY);
    settle();
    // Placement finds no window, so it makes no call and writes no placed record.
    EXPECT_EQ(bed.backend().calls(), std::vector<std::string>{});
    EXPECT_EQ(records().size(), 1u);  // the opening record only

    sync_customer_screen(bed.app());
    bed.finish_placement();
    const auto all = records();
    ASSERT_EQ(all.size(), 3u);
    // Reopening writes the same opening record again.
    EXPECT_EQ(all[1], all[0]);
    EXPECT_EQ(all[2],
              R"(INFO customer screen placed at PhysicalPosition { x: 1920, y: 0 } on monitor Some("B"))");
}

struct PlacementFailure {
    FakeOp op;
    const char* placed;  // the record, or nullptr for none
};

TEST_F(CustomerScreen, PlacementGoesOnPastFailedStepsAndNamesTheDisplayTheWindowEndedOn) {
    // A failed move leaves the window where it opened, at 0,0 on A, which the record names. A
    // failed maximise still logs B's corner (-1920,-8). When the window's position or its display
    // cannot be read afterwards, no placed record is written.
    const std::vector<PlacementFailure> cases = {
        // Not moved: maximised where it was opened, on the first display, which the record names.
        {FakeOp::Position,
         R"(INFO customer screen placed at PhysicalPosition { x: 0, y: 0 } on monitor Some("A"))"},
        {FakeOp::Maximize,
         R"(INFO customer screen placed at PhysicalPosition { x: -1920, y: -8 } on monitor Some("B"))"},
        {FakeOp::OuterPosition, nullptr},
        {FakeOp::DisplayOf, nullptr},
    };
    for (const PlacementFailure& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.op));
        Bed bed({display("A", 0, 0, 1920, 1080), display("B", -1920, -8, 1920, 1080)});
        sync_customer_screen(bed.app());
        // The failure is injected after the check created the window, so only the placement meets
        // it.
        bed.backend().fail(c.op);
        bed.finish_placement();  // the focus comes last, whatever failed before
        const auto all = records();
        // Only the opening record when the placed record is expected to be missing.
        ASSERT_EQ(all.size(), c.placed ? 2u : 1u);
        if (c.placed) {
            EXPECT_EQ(all[1], c.placed);
        }
    }
}

TEST_F(CustomerScreen, TheWatcherFollowsTheDisplaysAndReopensAClosedWindow) {
    const std::vector<DisplayInfo> one = {display("A", 0, 0, 1920, 1080)};
    const std::vector<DisplayInfo> two = {one[0], display("B", 1920, 0, 1920, 1080)};
    Bed bed(one);
    auto created = [&] { return count_calls(bed.backend().calls(), "create customer-screen"); };
    bed.backend().clear_calls();

    // The watcher checks once at once and then once per period; it never ends, which is why Bed's
    // destructor removes the windows.
    framework::spawn_task(watch_displays(bed.app()));  // first check at once: one display, nothing
    settle();
    bed.backend().set_displays(two);
    // This advance plus the next equal one period, so the first tick comes only after both; the
    // second display is seen only then.
    framework::advance_manual_clock(DISPLAY_POLL_PERIOD - PLACEMENT_DELAY);
    settle();
    EXPECT_EQ(created(), 0u);
    framework::advance_manual_clock(PLACEMENT_DELAY);  // the 3 s tick
    ASSERT_TRUE(eventually([&] { return created() == 1; }));
    bed.finish_placement();

    bed.user_close(CUSTOMER_SCREEN_LABEL);
    framework::advance_manual_clock(DISPLAY_POLL_PERIOD - PLACEMENT_DELAY);  // the 6 s tick
    // finish_placement moved the clock one delay, and this advance adds a period less a delay,
    // reaching twice the period: the second tick reopens the closed window.
    ASSERT_TRUE(eventually([&] { return created() == 2; }));

    bed.backend().set_displays(one);
    // One more period reaches the third tick, which sees one display and closes the window.
    framework::advance_manual_clock(DISPLAY_POLL_PERIOD);  // the 9 s tick
    ASSERT_TRUE(eventually([&] { return !bed.app().find_window(CUSTOMER_SCREEN_LABEL); }));
    // The closing tick creates nothing.
    EXPECT_EQ(created(), 2u);
}

TEST_F(CustomerScreen, ACheckBlockedForTenSecondsIsFollowedByTheThreeOverdueTicksAndTheScheduleHolds) {
    Bed bed({display("A", 0, 0, 1920, 1080)});
    bed.backend().fail(FakeOp::Monitors);  // every check then writes one record, stamped with the clock

    // A task posted to the main thread waits on this promise, holding the main thread until the
    // test releases it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> busy{false};
    ASSERT_TRUE(bed.app().post([&busy, released] {
        busy = true;
        released.wait();
    }));
    // The main thread must be busy before the watcher starts, so its first check queues behind the
    // blocked task.
    ASSERT_TRUE(eventually([&] { return busy.load(); }));

    // Records carry whole seconds of the clock: start the watcher on a whole second.
    if (const Duration part = framework::runtime_now() % 1s; part != 0s)
        framework::advance_manual_clock(1s - part);
    // All stamps are measured from here, so each becomes a whole number of seconds.
    const Duration start = framework::runtime_now();
    framework::spawn_task(watch_displays(bed.app()));
    settle();
    // No record yet, since the first check cannot run while the main thread is held.
    EXPECT_EQ(records().size(), 0u);  // the first check waits for the main thread
    // The clock jumps 10 s while blocked, past the ticks due at 3, 6 and 9 s.
    framework::advance_manual_clock(10s);
    release.set_value();

    auto stamps = [&] {
        std::vector<Duration> out;
        for (const auto& r : LogCapture::instance().records()) out.push_back(r.at - start);
        return out;
    };
    // Four records: the first check plus the three overdue ticks, run back to back once the main
    // thread is free.
    ASSERT_TRUE(eventually([&] { return stamps().size() == 4; }));
    settle();
    // The settle lets a fifth record show if one were wrongly written; all four are stamped 10 s
    // because the clock stood still while they ran.
    EXPECT_EQ(stamps(), (std::vector<Duration>{10s, 10s, 10s, 10s}));

    // At 11.999 s no tick is due: the next one follows the watcher's start, not 3 s after the
    // overdue runs.
    framework::advance_manual_clock(2s - 1ms);
    settle();
    EXPECT_EQ(stamps().size(), 4u);
    framework::advance_manual_clock(1ms);  // 12 s: on the schedule of the watcher's start
    ASSERT_TRUE(eventually([&] { return stamps().size() == 5; }));
    // The fifth check comes at 12 s, four periods after the start, so the schedule is unchanged by
    // the delay.
    EXPECT_EQ(stamps().back(), 12s);
}

}  // namespace
}  // namespace kavet::shell
