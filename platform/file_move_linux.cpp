#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_move.h"

namespace cv::platform {

namespace {

std::unexpected<MoveError> error_of(int err) {
    return std::unexpected(MoveError{err == EEXIST, std::strerror(err)});
}

std::expected<void, MoveError> copy_exclusive(const std::filesystem::path& from,
                                              const std::filesystem::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return error_of(errno);
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        int e = errno;
        ::close(in);
        return error_of(e);
    }
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        int e = errno;
        ::close(in);
        return error_of(e);
    }
    int err = 0;
    for (off_t left = st.st_size; left > 0;) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            // Old kernels and some file systems: plain reads and writes.
            char buf[1 << 16];
            ssize_t r;
            while ((r = ::read(in, buf, sizeof buf)) > 0)
                for (ssize_t done = 0; done < r;) {
                    ssize_t w = ::write(out, buf + done, static_cast<size_t>(r - done));
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) {
                        err = w < 0 ? errno : EIO;
                        break;
                    }
                    done += w;
                }
            if (r < 0) err = errno;
            break;
        }
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        left -= n;
    }
    if (!err && ::fsync(out) != 0) err = errno;
    if (::close(out) != 0 && !err) err = errno;
    ::close(in);
    if (err) {
        ::unlink(to.c_str());
        return error_of(err);
    }
    return {};
}

}  // namespace

std::expected<void, MoveError> move_file_no_replace(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    if (err == EEXIST) return error_of(err);
    if (err == EINVAL || err == ENOSYS) {
        // No RENAME_NOREPLACE here: a hard link refuses an existing name too.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return {};
        }
        if (errno == EEXIST) return error_of(EEXIST);
        return copy_exclusive(from, to);
    }
    if (err == EXDEV) return copy_exclusive(from, to);
    // Rename refused for another reason (a name too long, no right): the
    // copy meets the same refusal and says it in its own words.
    auto copied = copy_exclusive(from, to);
    if (copied) return copied;
    return copied;
}

}  // namespace cv::platform
