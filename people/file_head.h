#pragma once
// The first bytes of a cached file, to tell a kept body from an error page.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace cv::people {

// Up to `n` bytes from the start of a regular file; none for anything else
// (a FIFO or device is never read) or when it cannot be opened.
inline std::optional<std::string> read_file_head(const std::filesystem::path& file, size_t n) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string head(n, '\0');
        ssize_t got = ::pread(fd, head.data(), n, 0);
        if (got >= 0) {
            head.resize(static_cast<size_t>(got));
            out = std::move(head);
        }
    }
    ::close(fd);
    return out;
}

}  // namespace cv::people
