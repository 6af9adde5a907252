#pragma once
// The folder trees the walking benchmarks measure: made once below a folder
// that is kept between runs, and made again only when the mark that says it
// is whole is missing.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace cv::bench {

// A new file holding `bytes`; false when it cannot be written.
inline bool write_new_file(const std::filesystem::path& file, std::string_view bytes) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    ::close(fd);
    return ok;
}

// The tree below `root`: when its ".complete" mark is missing, the folder is
// emptied and `make(root)` fills it with `files` files (`bench` names the
// benchmark in the line that says so). False when the tree cannot be made.
template <class Make>
bool tree_once(const std::filesystem::path& root, const char* bench, int files, Make&& make) {
    const auto done = root / ".complete";
    if (std::filesystem::exists(done)) return true;
    std::fprintf(stderr, "%s: making %d files in %s\n", bench, files, root.c_str());
    std::filesystem::remove_all(root);
    if (!make(root)) return false;
    std::FILE* f = std::fopen(done.c_str(), "w");
    return f && std::fclose(f) == 0;
}

}  // namespace cv::bench
