// The updater's HTTPS client on one package, for download_bench.sh, which times it beside curl against
// the same loopback server:
//   download_bench memory URL CA_FILE SIZE    fetches the package whole into memory, as the update
//                                             cycle does before it verifies it (fetch_package)
//   download_bench file URL CA_FILE SIZE OUT  streams the body to the file OUT chunk by chunk
// CA_FILE is the test server's CA, trusted beside the system's roots. Exit 0 when SIZE bytes arrived.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugins/updater/download_parts.hpp"
#include "plugins/updater/http.hpp"

namespace {

using namespace kavet::plugins::updater;

int fail(const std::string& what) {
    std::fprintf(stderr, "download_bench: %s\n", what.c_str());
    return 1;
}

int into_memory(const std::string& url, uint64_t size) {
    auto package = fetch_package(url, {}, [](size_t, std::optional<uint64_t>) {}, [] {});
    if (!package) return fail(package.error().diag().compact());
    return package->size() == size ? 0 : fail("got " + std::to_string(package->size()) + " bytes");
}

int to_file(const std::string& url, uint64_t size, const char* out) {
    const int fd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(std::string("cannot open ") + out);
    uint64_t written = 0;
    bool ok = true;
    auto head = http::get(
        url, {}, [](const http::ResponseHead& h) { return h.success(); },
        [&](std::string_view chunk) {
            while (!chunk.empty()) {
                const ssize_t n = ::write(fd, chunk.data(), chunk.size());
                if (n <= 0) return ok = false;
                chunk.remove_prefix(static_cast<size_t>(n));
                written += static_cast<uint64_t>(n);
            }
            return true;
        });
    if (::close(fd) != 0) ok = false;
    if (!head) return fail(head.error().message());
    if (!ok || !head->success()) return fail("the download to the file failed");
    return written == size ? 0 : fail("wrote " + std::to_string(written) + " bytes");
}

}  // namespace

int main(int argc, char** argv) {
    const bool memory = argc == 5 && std::strcmp(argv[1], "memory") == 0;
    const bool file = argc == 6 && std::strcmp(argv[1], "file") == 0;
    if (!memory && !file) {
        std::fprintf(stderr, "usage: download_bench memory URL CA_FILE SIZE | download_bench file URL CA_FILE SIZE OUT\n");
        return 2;
    }
    http::set_test_overrides({argv[3], std::nullopt, std::nullopt});
    const uint64_t size = std::strtoull(argv[4], nullptr, 10);
    return memory ? into_memory(argv[2], size) : to_file(argv[2], size, argv[5]);
}
