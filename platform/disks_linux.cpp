#include <mntent.h>
#include <sys/statvfs.h>

#include <cstdio>

#include "platform/disks.h"

namespace cv::platform {

std::vector<Disk> mounted_disks() {
    std::vector<Disk> out;
    FILE* f = setmntent("/proc/self/mounts", "r");
    if (!f) return out;
    mntent entry{};
    char buf[4096];
    while (getmntent_r(f, &entry, buf, sizeof buf)) {
        struct statvfs st {};
        if (statvfs(entry.mnt_dir, &st) != 0) continue;
        out.push_back({entry.mnt_dir, static_cast<uint64_t>(st.f_bavail) * st.f_frsize});
    }
    endmntent(f);
    return out;
}

std::vector<std::string> mount_points() {
    std::vector<std::string> out;
    FILE* f = setmntent("/proc/self/mounts", "r");
    if (!f) return out;
    mntent entry{};
    char buf[4096];
    while (getmntent_r(f, &entry, buf, sizeof buf)) out.emplace_back(entry.mnt_dir);
    endmntent(f);
    return out;
}

}  // namespace cv::platform
