#pragma once
// The folder trees the walking benchmarks measure: made once below a folder
// that is kept between runs, and made again only when the mark that says it
// is whole is missing.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

namespace cv::bench {

// `top` x `mid` folders below `root` with `files` files each: `folder(a, b)`
// names a folder (relative to root), `file(c)` the c-th file of a folder as
// {name, bytes}. When the tree's ".complete" mark is missing, the folder is
// emptied and made again (`bench` names the benchmark in the line that says
// so). False when the tree cannot be made.
template <class Folder, class File>
bool tree_once(const std::filesystem::path& root, const char* bench, int top, int mid, int files,
               Folder&& folder, File&& file) {
    namespace fs = std::filesystem;
    const auto done = root / ".complete";
    if (fs::exists(done)) return true;
    std::fprintf(stderr, "%s: making %d files in %s\n", bench, top * mid * files, root.c_str());
    fs::remove_all(root);
    for (int a = 0; a < top; ++a)
        for (int b = 0; b < mid; ++b) {
            const fs::path dir = root / folder(a, b);
            fs::create_directories(dir);
            for (int c = 0; c < files; ++c) {
                const std::pair<std::string, std::string> f = file(c);
                int fd =
                    ::open((dir / f.first).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd < 0) return false;
                bool ok = ::write(fd, f.second.data(), f.second.size()) == ssize_t(f.second.size());
                ::close(fd);
                if (!ok) return false;
            }
        }
    std::FILE* f = std::fopen(done.c_str(), "w");
    return f && std::fclose(f) == 0;
}

}  // namespace cv::bench
