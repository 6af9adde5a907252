#pragma once
// What the download benchmarks share: the file they fetch and the
// program's folders in a temporary home with the link tools in place.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/files.h"
#include "core/test_fixtures.h"

namespace cv::bench {

// `size` bytes of a fixed pattern that nothing along the way can compress.
inline std::string noise_bytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    return bytes;
}

// The program's folders below `tmp` (roaming, local, home, XDG config), set
// in `env` beside whatever else the caller sets there.
inline void home_below(cv::testing::ScopedEnv& env, const std::filesystem::path& tmp) {
    env.set("APPDATA", (tmp / "roaming").string());
    env.set("LOCALAPPDATA", (tmp / "local").string());
    env.set("HOME", (tmp / "home").string());
    env.set("XDG_CONFIG_HOME", (tmp / "xdg").string());
}

// A launcher of `target` padded past the link tools' size rule.
inline std::string padded_launcher(const std::string& target, size_t size) {
    std::string s = "#!/bin/sh\nexec '" + target + "' \"$@\"\n";
    while (s.size() <= size) s += "# " + std::string(78, 'x') + "\n";
    return s;
}

// The downloader folder's yt-dlp: a launcher of Debian's, as the program
// would have installed it.
inline void place_ytdlp(const std::filesystem::path& linkdl_dir) {
    namespace fs = std::filesystem;
    fs::create_directories(linkdl_dir / "ytdlp" / "_internal");
    (void)cv::write_file_direct(linkdl_dir / "ytdlp" / "yt-dlp",
                                padded_launcher("/usr/bin/yt-dlp", 150'000));
    fs::permissions(linkdl_dir / "ytdlp" / "yt-dlp", fs::perms::owner_all, fs::perm_options::add);
}

}  // namespace cv::bench
