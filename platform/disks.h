#pragma once
// Mounted file systems and their free space.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace cv::platform {

struct Disk {
    std::filesystem::path mount_point;
    uint64_t available_bytes = 0;  // what an unprivileged user may still write
};

// Freshly read from /proc/self/mounts, in mount order; mounts whose space
// cannot be queried are left out.
std::vector<Disk> mounted_disks();

}  // namespace cv::platform
