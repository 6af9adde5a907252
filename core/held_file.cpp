#include "core/held_file.h"

#include <sys/stat.h>
#include <time.h>

namespace cv {

namespace {

int64_t now_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

constexpr int64_t kSettleNs = 2'000'000'000;

}  // namespace

FileStamp file_stamp(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    return {true,
            st.st_dev,
            st.st_ino,
            st.st_size,
            int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
            int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// By the change time: a modification time set into the past says nothing of
// when the bytes last changed.
bool stamp_settled(const FileStamp& stamp) {
    return now_ns() - stamp.ctime_ns >= kSettleNs;
}

}  // namespace cv
