#pragma once
// A store's file held in memory as last read or written, so a getter costs
// no parse: a read takes the held value while the file's identity, size and
// times are those it was read or written with, and a change from outside is
// still seen at the next read. The change time counts beside the modification
// time: a copy that keeps its source's time (cp -p, rsync -t) sets the one
// back, never the other. A file changed within the last 2 s is compared by
// its bytes, since its times may not have moved (file times advance by the
// clock's coarse tick, and some file systems keep whole seconds).
// Not locked: its owner holds the store's own lock around every call.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/files.h"

namespace cv {

// What identifies one version of a file without reading it.
struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime_ns = 0;
    int64_t ctime_ns = 0;  // moves with every change of the bytes, and cannot be set back
    bool operator==(const FileStamp&) const = default;
};

FileStamp file_stamp(const std::filesystem::path& file);
// Whether a file of this stamp changed long enough ago that its time would
// have moved with any later change.
bool stamp_settled(const FileStamp& stamp);

template <class T>
class HeldFile {
  public:
    // The value `file` holds now. `decode` makes it from the file's bytes
    // (none: there is no file; an empty text: it could not be read).
    template <class Decode>
    const T& read(const std::filesystem::path& file, Decode&& decode) {
        const FileStamp stamp = file_stamp(file);
        const bool same_file = valid_ && path_ == file && stamp_ == stamp;
        if (same_file && (settled_ || !stamp.exists)) return value_;
        if (!stamp.exists) {
            hold(file, stamp, {}, decode(std::optional<std::string>()));
            return value_;
        }
        auto bytes = read_file(file);
        std::string text = bytes ? std::move(*bytes) : std::string();
        if (same_file && text == text_) {
            settled_ = stamp_settled(stamp);
            return value_;
        }
        T value = decode(std::optional<std::string>(text));
        hold(file, stamp, std::move(text), std::move(value));
        return value_;
    }

    // The file now holds `text`, which reads as `value`.
    void wrote(const std::filesystem::path& file, std::string text, T value) {
        hold(file, file_stamp(file), std::move(text), std::move(value));
    }

    // The next read reads the file again.
    void forget() { valid_ = false; }

  private:
    void hold(const std::filesystem::path& file, const FileStamp& stamp, std::string text,
              T value) {
        valid_ = true;
        path_ = file;
        stamp_ = stamp;
        settled_ = stamp.exists && stamp_settled(stamp);
        text_ = std::move(text);
        value_ = std::move(value);
    }

    bool valid_ = false;
    std::filesystem::path path_;
    FileStamp stamp_;
    bool settled_ = false;
    std::string text_;
    T value_{};
};

}  // namespace cv
