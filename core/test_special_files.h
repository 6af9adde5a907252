#pragma once
// Test helpers for everything that opens a path from outside: files that are
// not regular (a named pipe, a socket, a device, a dead link) and a bounded
// wait for a call that must answer at once instead of waiting on one.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace cv::testing {

inline bool make_fifo(const std::filesystem::path& path) {
    return ::mkfifo(path.c_str(), 0600) == 0;
}

// A Unix socket's file at `path` (left behind when the socket is closed).
inline bool make_socket_file(const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    if (p.size() >= sizeof addr.sun_path) {
        ::close(fd);
        return false;
    }
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// One of each kind that is not a regular file, made in `dir` under names a
// sound would have: "pipe.wav" (named pipe), "socket.wav", "dead.wav" (a
// link to nothing) and "device.wav" (a link to /dev/zero, which never ends).
struct SpecialFiles {
    std::filesystem::path fifo, socket, dead_link, device;
    std::vector<std::filesystem::path> all() const { return {fifo, socket, dead_link, device}; }
};
inline SpecialFiles make_special_files(const std::filesystem::path& dir) {
    SpecialFiles s{dir / "pipe.wav", dir / "socket.wav", dir / "dead.wav", dir / "device.wav"};
    std::error_code ec;
    make_fifo(s.fifo);
    make_socket_file(s.socket);
    std::filesystem::create_symlink(dir / "nothing-here.wav", s.dead_link, ec);
    std::filesystem::create_symlink("/dev/zero", s.device, ec);
    return s;
}

// Runs `job` on a thread of its own and waits for its value at most `limit`
// (long: the bound only turns a hang into a failure). None when it did not
// answer in time; a job then stuck opening one of `fifos` for reading is let
// go by opening them for writing, so the test ends either way.
template <class T>
std::optional<T> answer_within(std::chrono::seconds limit, std::function<T()> job,
                               const std::vector<std::filesystem::path>& fifos = {}) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    std::thread([promise, job = std::move(job)] { promise->set_value(job()); }).detach();
    if (future.wait_for(limit) == std::future_status::ready) return future.get();
    for (const auto& f : fifos) {
        int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    return std::nullopt;
}

}  // namespace cv::testing
