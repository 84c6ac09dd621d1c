/*
 * Starts tests/servers/https_server.py under python3 as a child process for each TestServer,
 * learns its port from the first line the child prints, and builds one throw-away CA on demand for
 * the HTTPS servers to share. The constructor writes the route table into a fresh temporary
 * folder, where the server also writes the request log that requests() reads back. stop() kills
 * and reaps the child and removes the folder, both from the destructor and when start-up fails.
 * unused_port finds a loopback port by letting the system choose one and then releasing it.
 */
#include "test_server.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace kavet::test_support {

namespace fs = std::filesystem;

namespace {

// mkdtemp fills in the XXXXXX in place, so the buffer itself is passed and the changed pattern is
// returned; failure throws.
fs::path make_temp_dir(const char* prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Falls back to the bare name, which execvp then looks up on PATH.
std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

fs::path servers_dir() { return fs::path(KAVET_SOURCE_DIR) / "tests" / "servers"; }

struct CaHolder {
    TestCa ca;
    CaHolder() {
        ca.dir = make_temp_dir("kavet-test-ca-");
        // The folder is single-quoted for the shell; a non-zero exit of the script throws out of
        // test_ca().
        std::string command = (servers_dir() / "make-test-ca.sh").string() + " '" + ca.dir.string() + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("make-test-ca.sh failed");
    }
    ~CaHolder() {
        std::error_code ignored;
        fs::remove_all(ca.dir, ignored);
    }
};

// Reads the "PORT <n>" line from the child's standard output.
uint16_t read_port(int fd) {
    std::string line;
    while (line.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        // Each wait allows 10000 ms; a timeout or poll error throws, and a read of 0 means the
        // child closed its output. Reading stops once a newline has arrived, and stoi takes the
        // digits after PORT, so PORT 43127 gives 43127.
        if (poll(&p, 1, 10000) <= 0) throw std::runtime_error("test server did not start");
        char buf[64];
        auto n = read(fd, buf, sizeof buf);
        if (n <= 0) throw std::runtime_error("test server exited before listening");
        line.append(buf, static_cast<size_t>(n));
    }
    if (!line.starts_with("PORT ")) throw std::runtime_error("unexpected test server output: " + line);
    return static_cast<uint16_t>(std::stoi(line.substr(5)));
}

}  // namespace

// Function-local static: the CA is made on the first call only and its folder removed at process
// exit.
const TestCa& test_ca() {
    static CaHolder holder;
    return holder.ca;
}

TestServer::TestServer(const nlohmann::json& routes, Mode mode) : mode_(mode) {
    dir_ = make_temp_dir("kavet-test-server-");
    // The route table is written before the child starts, since the server is given its path.
    std::ofstream(dir_ / "routes.json") << routes.dump();
    std::vector<std::string> args = {python(), (servers_dir() / "https_server.py").string(),
                                     "--routes", (dir_ / "routes.json").string(),
                                     "--log", (dir_ / "requests.jsonl").string(),
                                     "--mode", mode == Mode::Https ? "https" : mode == Mode::Http ? "http" : "silent"};
    // Only HTTPS mode passes a certificate and key, and only then is the CA made.
    if (mode == Mode::Https) {
        const auto& ca = test_ca();
        args.insert(args.end(), {"--cert", ca.server_pem().string(), "--key", ca.server_key().string()});
    }
    // argv points into args, which stays alive until execvp has run.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    // O_CLOEXEC keeps the pipe's own ends from reaching the server; the dup2 copy on standard
    // output does not carry the flag, so the server still writes its port there.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        execvp(argv[0], argv.data());
        // If exec fails the child exits with 127, which the parent sees as end of output.
        _exit(127);
    }
    // The parent closes its write end so that read returns 0 once the child is gone.
    close(out[1]);
    try {
        port_ = read_port(out[0]);
    } catch (...) {
        close(out[0]);
        // A throwing constructor runs no destructor, so the child is killed and the folder removed
        // here before rethrowing.
        stop();
        throw;
    }
    close(out[0]);
}

TestServer::~TestServer() { stop(); }

void TestServer::stop() {
    if (pid_ > 0) {
        // SIGKILL, then waitpid to reap the child; resetting pid_ and clearing dir_ makes a second
        // stop() do nothing.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
    dir_.clear();
}

// Silent mode also gets an https URL.
std::string TestServer::url(std::string_view path) const {
    return std::string(mode_ == Mode::Http ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_) +
           std::string(path);
}

// The log is read again on each call, one JSON object per non-empty line.
std::vector<nlohmann::json> TestServer::requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_ / "requests.jsonl");
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
}

uint16_t unused_port() {
    // sin_port stays 0, so bind lets the system pick a free loopback port, which getsockname
    // reports; the socket is closed before returning, so nothing listens on it.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace kavet::test_support
