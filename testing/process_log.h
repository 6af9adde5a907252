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

inline std::filesystem::path process_log() {
    static const std::filesystem::path path = [] {
        std::filesystem::path p = std::filesystem::temp_directory_path() /
                                  ("cv-test-log-" + std::to_string(::getpid()) + ".log");
        set_log_path(p);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove(process_log(), ec);
        });
        return p;
    }();
    return path;
}

}  // namespace cv::testing
