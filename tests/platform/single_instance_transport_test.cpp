// The Linux single-instance transport: lock, socket, hand-over to the main thread, clean-up.
#include "platform/single_instance_transport.hpp"
#include "platform/system.hpp"
#include "single_instance_printer.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace kavet::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stands in for the event loop: functions posted from any thread run on the test's thread.
class FakeMain {
public:
    // Queues the function under the mutex and wakes any waiting pump. It always reports success,
    // so the transport never sees a refused post here. The lambda holds `this`, so the FakeMain
    // must outlive every use of the poster.
    PostToMain poster() {
        return [this](std::function<void()> fn) {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(fn));
            changed_.notify_all();
            return true;
        };
    }
    // Runs posted functions until `done` holds; false after `limit` without it.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        // The deadline is checked before each wait, so a `done` that never holds returns false
        // after about `limit`, at most one 5 ms wait later.
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::unique_lock lock(mutex_);
            // Wakes now and then: `done` may turn true with nothing posted.
            if (!changed_.wait_for(lock, 5ms, [&] { return !queue_.empty(); })) continue;
            auto fn = std::move(queue_.front());
            queue_.pop_front();
            // Unlocking before the call lets the posted function post more work, or take the
            // fixture's own mutex, without deadlocking on the queue.
            lock.unlock();
            fn();
        }
        return true;
    }
    // Lets a test see that a hand-over waits for the main thread without running it.
    size_t pending() {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
};

// One private runtime folder per test, and an identifier of its own.
class SingleInstanceTransport : public testing::Test {
protected:
    // Points XDG_RUNTIME_DIR at a fresh mkdtemp folder (mode 0700), so the socket and lock land
    // where socket_path() and lock_path() look. The old value is kept so that TearDown can restore
    // it.
    void SetUp() override {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
        std::string tmpl = (temp_dir() / "kavet-si-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (saved_) ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(dir_);
    }

    SingleInstanceConfig config() {
        // The callback records the hand-over and the thread it ran on, under the fixture's mutex,
        // since the transport may be started from other threads. Tests read received_ directly
        // only after a pump has proved the count.
        return {"com.kavet.test", [this](SecondInstanceArgs args) {
                    std::lock_guard lock(mutex_);
                    received_.push_back(std::move(args));
                    callback_threads_.push_back(std::this_thread::get_id());
                },
                main_.poster()};
    }
    size_t received_count() {
        std::lock_guard lock(mutex_);
        return received_.size();
    }
    // A start on another thread, as a second process would make it.
    std::future<SingleInstanceStart> start_elsewhere() {
        auto cfg = config();
        // A start made here must hand over. If it became the first instance and received a
        // hand-over itself, the test fails. The config is copied into the async task.
        cfg.on_second_instance = [](SecondInstanceArgs) { ADD_FAILURE() << "a second start received a hand-over"; };
        return std::async(std::launch::async, [cfg] { return start_single_instance(cfg); });
    }
    fs::path socket_path() const { return dir_ / "com.kavet.test-siw"; }
    fs::path lock_path() const { return dir_ / "com.kavet.test-sim"; }

    fs::path dir_;
    std::optional<std::string> saved_;
    FakeMain main_;
    std::mutex mutex_;
    std::vector<SecondInstanceArgs> received_;
    std::vector<std::thread::id> callback_threads_;
};

// Value-initialising the address and copying at most one byte less than sun_path keeps the path
// NUL-terminated. The 5 s receive timeout keeps a test from hanging on a listener that neither
// answers nor closes. Returns -1 when nobody accepts.
int connect_to(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Writes dw_data then cb_data as four little-endian bytes each, then the payload as given. cb_data
// need not match the payload's length, so frame(7, 4, …) starts 07 00 00 00 04 00 00 00.
std::string frame(std::uint32_t dw_data, std::uint32_t cb_data, std::string_view payload) {
    std::string out;
    for (std::uint32_t v : {dw_data, cb_data})
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    out += payload;
    return out;
}

// Sends raw bytes as a foreign sender would; the answer, or nothing when the listener hung up.
std::optional<std::uint32_t> send_raw(const fs::path& path, const std::string& bytes) {
    int fd = connect_to(path);
    if (fd < 0) return std::nullopt;
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    unsigned char answer[4];
    // MSG_WAITALL waits for all four answer bytes, so a listener that closes first yields fewer
    // and the result is nullopt.
    ssize_t n = ::recv(fd, answer, sizeof answer, MSG_WAITALL);
    ::close(fd);
    if (n != 4) return std::nullopt;
    // The top byte is widened to 32 bits before shifting by 24, since an int shift of a byte of
    // 0x80 or more would overflow.
    return answer[0] | answer[1] << 8 | answer[2] << 16 | static_cast<std::uint32_t>(answer[3]) << 24;
}

TEST_F(SingleInstanceTransport, SecondStartHandsOverToTheMainThreadOfTheFirst) {
    auto first = start_single_instance(config());
    ASSERT_EQ(first.role, SingleInstanceRole::FirstInstance);
    ASSERT_NE(first.hold, nullptr);
    struct stat st {};
    ASSERT_EQ(::stat(socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(lock_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto second = start_elsewhere();
    ASSERT_TRUE(main_.pump_until([&] { return received_count() == 1; }));
    auto result = second.get();
    EXPECT_EQ(result.role, SingleInstanceRole::HandedOver);
    EXPECT_EQ(result.hold, nullptr);
    // The second start is this same process on another thread, so it hands over this process's own
    // working directory and command line. The callback ran on the pumping test thread.
    EXPECT_EQ(received_[0], (SecondInstanceArgs{current_working_dir_text(), current_command_line()}));
    EXPECT_EQ(callback_threads_[0], std::this_thread::get_id());
}

TEST_F(SingleInstanceTransport, TenStartsAtOnceLeaveOneFirstInstance) {
    std::vector<std::future<SingleInstanceStart>> starts;
    for (int i = 0; i < 10; ++i) starts.push_back(std::async(std::launch::async, [cfg = config()] {
        return start_single_instance(cfg);
    }));
    // Nine hand-overs must reach the main thread before any result is taken; the first instance's
    // hold lives in its future until then.
    ASSERT_TRUE(main_.pump_until([&] { return received_count() == 9; }));
    int first = 0, handed = 0;
    for (auto& s : starts) {
        auto r = s.get();
        first += r.role == SingleInstanceRole::FirstInstance;
        handed += r.role == SingleInstanceRole::HandedOver;
    }
    EXPECT_EQ(first, 1);
    EXPECT_EQ(handed, 9);
}

TEST_F(SingleInstanceTransport, ExitCleanUpRemovesTheSocketAndFreesTheLock) {
    auto first = start_single_instance(config());
    ASSERT_EQ(first.role, SingleInstanceRole::FirstInstance);
    // Dropping the hold must remove the socket file and free the lock, so the next start becomes
    // first again.
    first.hold.reset();
    EXPECT_FALSE(fs::exists(socket_path()));
    auto next = start_single_instance(config());
    EXPECT_EQ(next.role, SingleInstanceRole::FirstInstance);
    EXPECT_NE(next.hold, nullptr);
}

TEST_F(SingleInstanceTransport, SocketLeftByACrashedInstanceIsReplaced) {
    // A socket file with nobody listening, and the lock free, as after a crash.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path().c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);

    auto first = start_single_instance(config());
    ASSERT_EQ(first.role, SingleInstanceRole::FirstInstance);
    auto second = start_elsewhere();
    ASSERT_TRUE(main_.pump_until([&] { return received_count() == 1; }));
    EXPECT_EQ(second.get().role, SingleInstanceRole::HandedOver);
}

TEST_F(SingleInstanceTransport, LockHeldWithoutListenerRunsUnlinked) {
    // The lock is held through another open file description and no socket exists. The start then
    // runs on its own, unlinked, and creates no socket.
    int lock = ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    auto start = start_single_instance(config());
    EXPECT_EQ(start.role, SingleInstanceRole::Unlinked);
    EXPECT_EQ(start.hold, nullptr);
    EXPECT_FALSE(fs::exists(socket_path()));
    ::close(lock);
}

TEST_F(SingleInstanceTransport, ForeignMessagesAreAnsweredAndDecodedSafely) {
    auto first = start_single_instance(config());
    ASSERT_EQ(first.role, SingleInstanceRole::FirstInstance);
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::optional<std::uint32_t> answer;
        std::optional<SecondInstanceArgs> received;
    };
    const std::vector<Case> cases = {
        {frame(7, 4, std::string("D|a\0", 4)), 1, std::nullopt},
        {frame(SECOND_INSTANCE_DW_DATA, 5, "D|p|a"), 1, SecondInstanceArgs{"D", {"p", "a"}}},
        {frame(SECOND_INSTANCE_DW_DATA, 9, std::string("D|p\0|evil", 9)), 1, SecondInstanceArgs{"D", {"p"}}},
        {frame(SECOND_INSTANCE_DW_DATA, 4, "D\xFF|\xC3"), 1, SecondInstanceArgs{"D" + fffd, {fffd}}},
        {frame(SECOND_INSTANCE_DW_DATA, 0, ""), 1, SecondInstanceArgs{"", {}}},
        // Too large, or cut short: dropped without an answer.
        {frame(SECOND_INSTANCE_DW_DATA, 0xFFFFFFFF, "D|p"), std::nullopt, std::nullopt},
        {frame(SECOND_INSTANCE_DW_DATA, 10, "D|p"), std::nullopt, std::nullopt},
        {"\x06\x06", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const size_t before = received_count();
        // The sender runs on another thread while this thread pumps, so a hand-over posted to the
        // main thread is delivered before the counts are checked. Only the answer's first byte is
        // compared.
        auto sent = std::async(std::launch::async, [&] {
            int fd = connect_to(socket_path());
            ::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);  // a short message ends here
            unsigned char answer[4];
            ssize_t n = ::recv(fd, answer, sizeof answer, MSG_WAITALL);
            ::close(fd);
            return n == 4 ? std::optional<std::uint32_t>(answer[0]) : std::nullopt;
        });
        main_.pump_until([&] { return sent.wait_for(0s) == std::future_status::ready; });
        EXPECT_EQ(sent.get(), c.answer) << testing::PrintToString(c.bytes);
        if (c.received) {
            // Asserted so that back() is never read from a list that did not grow.
            ASSERT_EQ(received_count(), before + 1);
            EXPECT_EQ(received_.back(), *c.received);
        } else {
            EXPECT_EQ(received_count(), before);
        }
    }
}

TEST_F(SingleInstanceTransport, StalledPeersHoldUpNoOtherStart) {
    // A thousand peers and the listener's own connections need more descriptors than a default 1024.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_max != RLIM_INFINITY && files.rlim_max < 2200) GTEST_SKIP() << "too few file descriptors";
    // Only the soft limit is raised, keeping the hard one. The listener runs in this process, so
    // its accepted connections count against the same limit.
    const rlimit raised{std::max<rlim_t>(files.rlim_cur, 2200), files.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    auto first = start_single_instance(config());
    ASSERT_EQ(first.role, SingleInstanceRole::FirstInstance);
    // Many more peers than the listener serves at once, each sending one byte of its message and then
    // nothing.
    std::vector<int> stalled;
    for (int i = 0; i < 1000; ++i) {
        int fd = connect_to(socket_path());
        ASSERT_GE(fd, 0);
        ::send(fd, "\x06", 1, MSG_NOSIGNAL);
        stalled.push_back(fd);
    }
    // A real start is served at once, not once the stalled peers' deadlines have run out.
    auto second = start_elsewhere();
    // The one-second limit fails the check if the real start is served only after the stalled
    // peers.
    EXPECT_TRUE(main_.pump_until([&] { return received_count() == 1; }, 1s));
    EXPECT_EQ(second.get().role, SingleInstanceRole::HandedOver);
    // Each stalled peer is dropped, at its own deadline or for a newer one, without an answer.
    for (int fd : stalled) {
        unsigned char answer[4];
        // 0 means the listener closed without answering; a peer never dropped would instead hit
        // connect_to's 5 s timeout and get -1.
        EXPECT_EQ(::recv(fd, answer, sizeof answer, MSG_WAITALL), 0);
        ::close(fd);
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
}

TEST_F(SingleInstanceTransport, ReleaseWhileAHandOverWaitsForTheMainThread) {
    auto first = start_single_instance(config());
    auto sent = std::async(std::launch::async, [&] {
        return send_raw(socket_path(), frame(SECOND_INSTANCE_DW_DATA, 4, std::string("D|p\0", 4)));
    });
    // Waits up to about five seconds for the transport to post the hand-over, without running it.
    for (int i = 0; i < 500 && main_.pending() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(main_.pending(), 1u);
    // Afterwards the sender gets no answer, and running the still-queued function delivers nothing
    // to the callback.
    first.hold.reset();  // must not wait for the posted callback
    EXPECT_EQ(sent.get(), std::nullopt);
    main_.pump_until([&] { return main_.pending() == 0; });
    EXPECT_EQ(received_count(), 0u);
}

TEST_F(SingleInstanceTransport, KilledFirstInstanceLeavesTheNextStartFirst) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The first instance in another process; its "main thread" runs posted work at once.
        SingleInstanceConfig cfg{"com.kavet.test", [](SecondInstanceArgs) {}, [](std::function<void()> fn) {
                                    fn();
                                    return true;
                                }};
        auto start = start_single_instance(cfg);
        char c = start.role == SingleInstanceRole::FirstInstance ? 'F' : 'x';
        [[maybe_unused]] auto n = ::write(ready[1], &c, 1);
        // Keeps the child listening until it is killed; the pipe byte 'F' says it became the first
        // instance.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(c, 'F');

    EXPECT_EQ(start_single_instance(config()).role, SingleInstanceRole::HandedOver);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(fs::exists(socket_path()));  // left behind by the killed instance

    // The killed process held the lock, and with it gone the lock is free. So despite the leftover
    // socket, this start becomes first.
    auto next = start_single_instance(config());
    EXPECT_EQ(next.role, SingleInstanceRole::FirstInstance);
    auto second = start_elsewhere();
    ASSERT_TRUE(main_.pump_until([&] { return received_count() == 1; }));
    EXPECT_EQ(second.get().role, SingleInstanceRole::HandedOver);
}

TEST_F(SingleInstanceTransport, PeersOfAnotherUserAreDropped) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    auto first = start_single_instance(config());
    ASSERT_EQ(first.role, SingleInstanceRole::FirstInstance);
    // Open the way so that only the peer check stands between the other user and the listener.
    ::chmod(dir_.c_str(), 0755);
    ::chmod(socket_path().c_str(), 0666);
    const std::string message = frame(SECOND_INSTANCE_DW_DATA, 4, std::string("D|p\0", 4));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit codes: 2 when the switch to the other user fails, 1 when the message was answered,
        // 0 when it was dropped.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        auto answer = send_raw(socket_path(), message);
        ::_exit(answer ? 1 : 0);
    }
    int status = -1;
    while (::waitpid(child, &status, WNOHANG) == 0) main_.pump_until([] { return false; }, 10ms);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's message was answered";
    EXPECT_EQ(received_count(), 0u);
}

}  // namespace
}  // namespace kavet::platform
