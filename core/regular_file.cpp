#include "core/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cv {

namespace {

std::string errno_text(int e) {
    char buf[256];
    // GNU strerror_r answers a pointer that may or may not be `buf`.
    const char* text = strerror_r(e, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(e) + ")";
}

Result<FileFd> refuse(mode_t mode) {
    if (S_ISDIR(mode)) return fail(errno_text(EISDIR));
    return fail("not a regular file: " + not_regular_text(mode));
}

}  // namespace

void FileFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

std::string not_regular_text(mode_t mode) {
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISDIR(mode)) return "a folder";
    return "not a regular file";
}

Result<FileFd> open_regular(const std::filesystem::path& path, struct stat& st) {
    // Looked at first, so a device is never even opened (opening some has
    // effects of its own); the descriptor's own status decides below.
    if (::stat(path.c_str(), &st) != 0) return fail(errno_text(errno));
    if (!S_ISREG(st.st_mode)) return refuse(st.st_mode);
    // Non-blocking: a pipe put in the file's place since would otherwise
    // hold this open until a writer comes.
    int raw = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (raw < 0) return fail(errno_text(errno));
    FileFd fd(raw);
    if (::fstat(fd.get(), &st) != 0) return fail(errno_text(errno));
    if (!S_ISREG(st.st_mode)) return refuse(st.st_mode);
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(errno_text(errno));
    return fd;
}

Result<FileFd> open_regular(const std::filesystem::path& path) {
    struct stat st {};
    return open_regular(path, st);
}

bool is_regular_path(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace cv
