#pragma once
// The application log of a test binary: the log path can be set only once
// per process, so every suite of the binary shares one file, in the
// temporary folder and removed when the binary ends. Tests read what they
// added after noting its size.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/log.h"

namespace cv::testing {

// Named by the process, so the handler that removes it at exit needs no
// static (the static is gone by the time it runs).
inline std::filesystem::path process_log_name() {
    std::error_code ec;
    return std::filesystem::temp_directory_path(ec) /
           ("cv-test-log-" + std::to_string(::getpid()) + ".log");
}

inline std::filesystem::path process_log() {
    static const std::filesystem::path path = [] {
        std::filesystem::path p = process_log_name();
        set_log_path(p);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove(process_log_name(), ec);
        });
        return p;
    }();
    return path;
}

}  // namespace cv::testing
