#pragma once
// Mounted file systems and their free space.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace cv::platform {

struct Disk {
    std::filesystem::path mount_point;
    uint64_t available_bytes = 0;  // what an unprivileged user may still write
};

// Freshly read from /proc/self/mounts, in mount order; mounts whose space
// cannot be queried are left out.
std::vector<Disk> mounted_disks();

// The mount points of this process's mount table (/proc/self/mounts), in
// mount order, without asking any of them for anything (an unplugged or
// slow drive costs nothing here).
std::vector<std::string> mount_points();

}  // namespace cv::platform
