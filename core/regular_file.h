#pragma once
// Opening a file whose path came from the page, a folder walk or a state
// folder: only a regular file is opened for reading. A named pipe, socket or
// device is refused at once (a pipe's reader would wait for a writer that
// never comes, a device may never end), a folder answers "Is a directory".
//
// Self-contained (the C library only), so modules built apart from the
// program (media/ffmpeg_module.cpp) compile it in as well.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>

#include "core/result.h"

namespace cv {

// An open file descriptor, closed with its owner.
class FileFd {
  public:
    FileFd() = default;
    explicit FileFd(int fd) : fd_(fd) {}
    FileFd(FileFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileFd& operator=(FileFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    FileFd(const FileFd&) = delete;
    FileFd& operator=(const FileFd&) = delete;
    ~FileFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// What a file that is not regular is, for its error: "a named pipe",
// "a socket", "a device"; a folder and anything else "not a regular file".
std::string not_regular_text(mode_t mode);

// Opens `path` (links followed) for reading when it is a regular file; the
// descriptor is blocking and closed on exec. Never waits on what is there:
// the open itself does not block. Errors: the system's text
// ("... (os error N)"), "Is a directory (os error 21)" for a folder,
// "not a regular file: a named pipe" and the like for the rest.
Result<FileFd> open_regular(const std::filesystem::path& path);

// The same, also answering the file's status (size, times) from the open
// descriptor.
Result<FileFd> open_regular(const std::filesystem::path& path, struct stat& st);

// Whether `path` (links followed) is a regular file now, for walks and
// listings that decide what to offer before anything is opened.
bool is_regular_path(const std::filesystem::path& path);

}  // namespace cv
