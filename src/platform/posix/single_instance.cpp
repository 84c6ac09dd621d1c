// Linux single-instance transport: an flock'ed "<id>-sim" file decides who is first, and the first
// instance listens on a Unix stream socket "<id>-siw" beside it. Both live in the user's private
// runtime folder; only peers of the same user are served. Message: dwData (u32 LE), cbData (u32 LE),
// cbData payload bytes; answer: u32 LE 1, once the callback has run on the main thread.
#include "platform/single_instance_transport.hpp"
#include "platform/posix/handover_frame.hpp"
#include "support/utf8.hpp"
#include "platform/system.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kavet::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long a start that cannot take the lock keeps trying to reach the holder's listener (it may be
// binding it this very moment, or just leaving) before it runs unlinked.
constexpr auto FIND_LISTENER_WINDOW = std::chrono::seconds(2);
constexpr auto FIND_LISTENER_RETRY = std::chrono::milliseconds(10);
// How long a handing-over start waits for the running instance to take its message and answer.
constexpr auto ANSWER_WAIT = std::chrono::seconds(10);
// How long the listener gives one peer to send its whole message, and to take the answer.
constexpr auto READ_TIMEOUT = std::chrono::seconds(2);
// How many peers the listener serves at once.
constexpr size_t MAX_OPEN_CONNECTIONS = 128;
constexpr std::uint32_t ANSWER = 1;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

void put_u32(unsigned char* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Waits until `fd` is ready for `events`; false at the deadline, on error, or when `wake` fires.
bool wait_ready(int fd, short events, Clock::time_point deadline, int wake) {
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        std::array<pollfd, 2> fds{pollfd{fd, events, 0}, pollfd{wake, POLLIN, 0}};
        int n = ::poll(fds.data(), wake >= 0 ? 2 : 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (wake >= 0 && fds[1].revents != 0) return false;
        if (fds[0].revents != 0) return true;
    }
}

bool read_exact(int fd, void* buf, size_t size, Clock::time_point deadline, int wake = -1) {
    auto* p = static_cast<char*>(buf);
    while (size > 0) {
        ssize_t n = ::recv(fd, p, size, 0);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
        } else if (n == 0) {
            return false;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_ready(fd, POLLIN, deadline, wake)) return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool write_all(int fd, const void* buf, size_t size, Clock::time_point deadline, int wake = -1) {
    const auto* p = static_cast<const char*>(buf);
    while (size > 0) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n >= 0) {
            p += n;
            size -= static_cast<size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_ready(fd, POLLOUT, deadline, wake)) return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Whether the process at the other end of a connected Unix socket runs as this user.
bool peer_is_same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof addr.sun_path) return std::nullopt;
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return addr;
}

// State shared by the listener thread, the functions it posts to the main thread and the hold.
struct Listener {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    SecondInstanceCallback callback;
    PostToMain post_to_main;
};

// Runs the callback on the main thread and waits until it has finished; false when the hold is
// being released first (the main thread is then leaving its loop and may never run the function).
bool deliver(const std::shared_ptr<Listener>& listener, SecondInstanceArgs args) {
    auto done = std::make_shared<bool>(false);
    auto run = [listener, done, args = std::move(args)]() mutable {
        struct MarkDone {
            Listener& l;
            bool& done;
            ~MarkDone() {
                std::lock_guard lock(l.mutex);
                done = true;
                l.changed.notify_all();
            }
        } mark{*listener, *done};
        bool stopping;
        {
            std::lock_guard lock(listener->mutex);
            stopping = listener->stopping;
        }
        // The hold is released on the main thread too, so it cannot go away during the call.
        if (!stopping && listener->callback) listener->callback(std::move(args));
    };
    if (!listener->post_to_main(std::move(run))) return false;  // the event loop is gone
    std::unique_lock lock(listener->mutex);
    listener->changed.wait(lock, [&] { return *done || listener->stopping; });
    return *done;
}

// One peer's connection while its message comes in, with a deadline of its own.
struct Connection {
    Fd fd;
    Clock::time_point deadline;
    std::string received;  // the message's bytes so far: dwData, cbData, payload
};

enum class Progress { Waiting, Complete, Dropped };

// Takes what has arrived on `c` without waiting for more.
Progress read_available(Connection& c) {
    for (;;) {
        const HandOverFrame frame = handover_frame(c.received);
        if (frame.state == HandOverFrame::State::TooLarge) return Progress::Dropped;
        if (frame.state == HandOverFrame::State::Complete) return Progress::Complete;
        std::array<char, 64 * 1024> buffer;
        const size_t want = std::min(buffer.size(), frame.missing);
        const ssize_t n = ::recv(c.fd.get(), buffer.data(), want, 0);
        if (n > 0) {
            c.received.append(buffer.data(), static_cast<size_t>(n));
        } else if (n == 0) {
            return Progress::Dropped;  // the peer ended before its message did
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return Progress::Waiting;
        } else if (errno != EINTR) {
            return Progress::Dropped;
        }
    }
}

// Hands a whole message over and answers it; nothing is answered when the hold is being released.
void answer(Connection& c, const std::shared_ptr<Listener>& listener, int wake) {
    const HandOverMessage message = handover_message(c.received);
    if (message.dw_data == SECOND_INSTANCE_DW_DATA && !deliver(listener, decode_second_instance_payload(message.payload)))
        return;
    std::array<unsigned char, 4> reply{};
    put_u32(reply.data(), ANSWER);
    write_all(c.fd.get(), reply.data(), reply.size(), Clock::now() + READ_TIMEOUT, wake);
}

// Reads what `c` has sent; true while it is still to be waited for.
bool keep_serving(Connection& c, const std::shared_ptr<Listener>& listener, int wake) {
    switch (read_available(c)) {
        case Progress::Waiting: return Clock::now() < c.deadline;
        case Progress::Complete: answer(c, listener, wake); return false;
        case Progress::Dropped: return false;
    }
    return false;
}

// Takes every waiting connection; peers of other users are closed at once. With the bound reached,
// the connection open longest gives way to the new one: a second start sends its whole message as it
// connects and is served as it is taken, so peers that connect and stall cannot keep it waiting.
void accept_new(int listen_fd, std::vector<Connection>& open, const std::shared_ptr<Listener>& listener, int wake) {
    // At most a table's worth per round, so that a flood of peers cannot keep the open ones unserved.
    for (size_t taken = 0; taken < MAX_OPEN_CONNECTIONS; ++taken) {
        Fd conn(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!conn) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));  // e.g. out of descriptors
            return;
        }
        if (!peer_is_same_user(conn.get())) continue;
        Connection c{std::move(conn), Clock::now() + READ_TIMEOUT, {}};
        // A second start writes its message right after connecting: it is usually all there.
        if (!keep_serving(c, listener, wake)) continue;
        if (open.size() >= MAX_OPEN_CONNECTIONS)
            open.erase(std::ranges::min_element(open, {}, &Connection::deadline));
        open.push_back(std::move(c));
    }
}

// Serves every open connection side by side, so that a peer that stalls holds up nobody else: each
// has its own deadline, and at most MAX_OPEN_CONNECTIONS are open at once (a new one takes the place
// of the one open longest).
void listen_loop(int listen_fd, int wake, std::shared_ptr<Listener> listener) {
    std::vector<Connection> open;
    std::vector<pollfd> fds;
    for (;;) {
        fds.assign({pollfd{wake, POLLIN, 0}, pollfd{listen_fd, POLLIN, 0}});
        auto next_deadline = Clock::time_point::max();
        for (const auto& c : open) {
            fds.push_back(pollfd{c.fd.get(), POLLIN, 0});
            next_deadline = std::min(next_deadline, c.deadline);
        }
        int timeout = -1;
        if (!open.empty())
            timeout = static_cast<int>(std::max<std::int64_t>(
                0, std::chrono::ceil<std::chrono::milliseconds>(next_deadline - Clock::now()).count()));
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) return;
        std::vector<Connection> still_open;
        for (size_t i = 0; i < open.size(); ++i) {
            const bool ready = fds[i + 2].revents != 0;
            if (ready ? keep_serving(open[i], listener, wake) : Clock::now() < open[i].deadline)
                still_open.push_back(std::move(open[i]));
        }
        open = std::move(still_open);
        if (fds[1].revents != 0) accept_new(listen_fd, open, listener, wake);
    }
}

class PosixHold final : public SingleInstanceHold {
public:
    explicit PosixHold(Fd lock) : lock_(std::move(lock)) {}

    // Binds the socket, replacing a file a crashed instance left; without it this instance simply
    // receives no hand-overs.
    void listen(const std::filesystem::path& path, const SingleInstanceConfig& config) {
        auto addr = socket_address(path);
        if (!addr || !config.post_to_main) return;
        ::unlink(path.c_str());
        Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!sock || ::bind(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) return;
        socket_path_ = path;
        if (::chmod(path.c_str(), 0600) != 0 || ::listen(sock.get(), SOMAXCONN) != 0) return;
        Fd wake(::eventfd(0, EFD_CLOEXEC));
        if (!wake) return;
        listener_ = std::make_shared<Listener>();
        listener_->callback = config.on_second_instance;
        listener_->post_to_main = config.post_to_main;
        listen_ = std::move(sock);
        wake_ = std::move(wake);
        thread_ = std::thread(listen_loop, listen_.get(), wake_.get(), listener_);
    }

    ~PosixHold() override {
        if (thread_.joinable()) {
            {
                std::lock_guard lock(listener_->mutex);
                listener_->stopping = true;
                listener_->changed.notify_all();
            }
            std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
            thread_.join();
        }
        listen_.reset();
        if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
        lock_.reset();  // releases the lock last, once the socket file is gone
    }

private:
    Fd lock_;
    Fd listen_;
    Fd wake_;
    std::filesystem::path socket_path_;
    std::shared_ptr<Listener> listener_;
    std::thread thread_;
};

enum class Reach { NoListener, Delivered };

// Connects to the running instance's socket and sends this start's message; once a listener of this
// user has taken the connection the start counts as handed over, whatever the answer.
Reach hand_over(const std::filesystem::path& path) {
    auto addr = socket_address(path);
    if (!addr) return Reach::NoListener;
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!sock) return Reach::NoListener;
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) return Reach::NoListener;
    if (!peer_is_same_user(sock.get())) return Reach::NoListener;

    const std::string payload = encode_second_instance_payload(current_working_dir_text(), current_command_line());
    std::string message(8, '\0');
    put_u32(reinterpret_cast<unsigned char*>(message.data()), SECOND_INSTANCE_DW_DATA);
    put_u32(reinterpret_cast<unsigned char*>(message.data() + 4), static_cast<std::uint32_t>(payload.size()));
    message += payload;
    const auto deadline = Clock::now() + ANSWER_WAIT;
    std::array<unsigned char, 4> answer{};
    if (write_all(sock.get(), message.data(), message.size(), deadline))
        read_exact(sock.get(), answer.data(), answer.size(), deadline);
    return Reach::Delivered;
}

}  // namespace

SingleInstanceStart start_single_instance(const SingleInstanceConfig& config) {
    const auto names = single_instance_names(config.identifier);
    auto dir = runtime_dir();
    // Like a mutex that cannot be made: no way to tell, so this start behaves as the first.
    if (!dir) return {SingleInstanceRole::FirstInstance, nullptr};
    const auto lock_path = *dir / names.mutex;
    const auto socket_path = *dir / names.window_title;
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return {SingleInstanceRole::FirstInstance, nullptr};

    const auto give_up = Clock::now() + FIND_LISTENER_WINDOW;
    for (;;) {
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            auto hold = std::make_unique<PosixHold>(std::move(lock));
            hold->listen(socket_path, config);
            return {SingleInstanceRole::FirstInstance, std::move(hold)};
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return {SingleInstanceRole::FirstInstance, nullptr};
        if (hand_over(socket_path) == Reach::Delivered) return {SingleInstanceRole::HandedOver, nullptr};
        if (Clock::now() >= give_up) return {SingleInstanceRole::Unlinked, nullptr};
        std::this_thread::sleep_for(FIND_LISTENER_RETRY);
    }
}

std::string current_working_dir_text() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec || !support::is_valid_utf8(cwd.native())) return {};
    return cwd.native();
}

std::vector<std::string> current_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(support::utf8_lossy(std::string_view(all).substr(start, end - start)));
        start = end + 1;
    }
    return args;
}

}  // namespace kavet::platform
