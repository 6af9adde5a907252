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

void for_each_audio_file(const std::filesystem::path& root, uint64_t limit,
                         const std::function<void(AudioFile&)>& take) {
    if (limit == 0) return;
    platform::WalkOptions o;
    o.max_depth = kMaxWalkDepth;
    o.symlinks = platform::Symlinks::skip;
    o.detail = platform::WalkDetail::size_and_time;
    uint64_t taken = 0;
    AudioFile f;
    (void)platform::walk_tree(root, o, [&](const platform::WalkEntry& e) {
        const std::string_view name = e.name;
        if (name.starts_with('.') || name == "Обрезанные звуки" || name == "Музыка — фрагменты" ||
            name == "__MACOSX")
            return platform::Visit::skip_children;
        if (e.type != platform::EntryType::file) return platform::Visit::next;
        auto dot = name.rfind('.');
        if (dot == std::string_view::npos || dot == 0) return platform::Visit::next;
        if (!is_audio_ext(to_lower(name.substr(dot + 1)))) return platform::Visit::next;
        // The bytes as they are: a name need not be UTF-8.
        f.path.assign(e.path);
        f.rel.assign(e.relative);
        // The walker reports a file it could not stat with zero size and time.
        f.has_meta = e.size != 0 || e.mtime_sec != 0 || e.mtime_nsec != 0;
        f.size = e.size;
        f.mtime = e.mtime_sec;
        f.btime = e.btime_sec;
        take(f);
        return ++taken >= limit ? platform::Visit::stop : platform::Visit::next;
    });
}

void walk_audio_files(const std::filesystem::path& root, std::vector<AudioFile>& out) {
    const uint64_t room = out.size() < kMaxWalkFiles ? kMaxWalkFiles - out.size() : 0;
    for_each_audio_file(root, room, [&](AudioFile& f) { out.push_back(std::move(f)); });
}

}  // namespace cv::sfx
