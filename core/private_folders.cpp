#include "core/private_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/folders.h"
#include "platform/process.h"

namespace cv {

Status ensure_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    if (errno != EEXIST) return fail(platform::os_error_text(errno));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return fail(platform::os_error_text(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return {};
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), st.st_mode & 0700) != 0)
        return fail(platform::os_error_text(errno));
    return {};
}

void make_data_folders_private() {
    for (const auto& dir : {app_data_dir(), studio_data_dir()})
        if (dir) (void)ensure_private_dir(*dir);
}

}  // namespace cv
