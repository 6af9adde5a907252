#include "sfx/walk_audio.h"

#include "core/regular_file.h"
#include "core/text.h"
#include "platform/walk.h"
#include "sfx/keys.h"

namespace cv::sfx {

bool is_regular_entry(platform::EntryType type, const std::filesystem::path& path) {
    if (type == platform::EntryType::file) return true;
    return type == platform::EntryType::symlink && is_regular_path(path);
}

bool is_audio_ext(const std::string& e) {
    return e == "wav" || e == "mp3" || e == "ogg" || e == "m4a" || e == "flac";
}

void walk_audio_files(const std::filesystem::path& root, std::vector<AudioFile>& out) {
    platform::WalkOptions o;
    o.max_depth = kMaxWalkDepth;
    o.symlinks = platform::Symlinks::skip;
    o.detail = platform::WalkDetail::size_and_time;
    const std::string root_text = root.string();
    (void)platform::walk_tree(root, o, [&](const platform::WalkEntry& e) {
        if (out.size() >= kMaxWalkFiles) return platform::Visit::stop;
        const std::string_view name = e.name;
        if (name.starts_with('.') || name == "Обрезанные звуки" || name == "Музыка — фрагменты" ||
            name == "__MACOSX")
            return platform::Visit::skip_children;
        if (e.type != platform::EntryType::file) return platform::Visit::next;
        auto dot = name.rfind('.');
        if (dot == std::string_view::npos || dot == 0) return platform::Visit::next;
        if (!is_audio_ext(to_lower(name.substr(dot + 1)))) return platform::Visit::next;
        AudioFile f;
        // The bytes as they are: a name need not be UTF-8.
        f.path = std::string(e.path);
        f.rel = std::string(e.relative);
        // The walker reports a file it could not stat with zero size and time.
        f.has_meta = e.size != 0 || e.mtime_sec != 0 || e.mtime_nsec != 0;
        f.size = e.size;
        f.mtime = e.mtime_sec;
        f.btime = e.btime_sec;
        out.push_back(std::move(f));
        return platform::Visit::next;
    });
}

}  // namespace cv::sfx
