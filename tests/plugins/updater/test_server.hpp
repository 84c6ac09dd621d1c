// Loopback servers for tests: tests/servers/https_server.py run as a child process with a route
// table, behind a throw-away CA (tests/servers/make-test-ca.sh) made once per test process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kavet::test_support {

// The throw-away CA and the server certificate it signed (127.0.0.1, ::1, localhost).
struct TestCa {
    std::filesystem::path dir;
    std::filesystem::path ca_pem() const { return dir / "ca.pem"; }
    std::filesystem::path server_pem() const { return dir / "server.pem"; }
    std::filesystem::path server_key() const { return dir / "server.key"; }
};

// Made on first use in a private temporary folder, removed when the process ends.
const TestCa& test_ca();

class TestServer {
public:
    enum class Mode { Https, Http, Silent };

    // Starts the server with the route table (see the top of https_server.py) and waits until it
    // listens; throws std::runtime_error when it does not start within ten seconds.
    explicit TestServer(const nlohmann::json& routes, Mode mode = Mode::Https);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    uint16_t port() const { return port_; }
    // "https://127.0.0.1:<port><path>" ("http://" in the plain mode).
    std::string url(std::string_view path) const;
    // The requests received so far, oldest first, as the server logged them.
    std::vector<nlohmann::json> requests() const;

private:
    void stop();

    pid_t pid_ = -1;
    uint16_t port_ = 0;
    Mode mode_;
    std::filesystem::path dir_;
};

// A loopback port nobody listens on (connections are refused).
uint16_t unused_port();

}  // namespace kavet::test_support
