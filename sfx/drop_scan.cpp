#include "sfx/drop_scan.h"

#include <sys/stat.h>

#include <system_error>

#include "core/config.h"
#include "core/regular_file.h"
#include "core/text.h"
#include "media/media.h"
#include "sfx/sources.h"
#include "sfx/walk_audio.h"

namespace cv::sfx {

namespace fs = std::filesystem;

namespace {

bool has_dotdot(std::string_view key) {
    size_t start = 0;
    while (start <= key.size()) {
        size_t end = key.find('/', start);
        if (end == std::string_view::npos) end = key.size();
        if (key.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// A pipe, socket, device or dead link under a sound's name: nothing to add.
// (A path with nothing there stays a file, for the import to report.)
bool is_there_but_not_a_file(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return !is_regular_path(path);
}

}  // namespace

bool key_is_known(const std::string& key, const std::vector<std::string>& folder_keys) {
    for (const auto& s : folder_keys)
        if ((key == s && !has_dotdot(key)) || is_inside_folder(key, s)) return true;
    return false;
}

SfxDropScanResult sfx_drop_scan(const std::vector<std::string>& paths, Section section) {
    SfxDropScanResult out;
    const Config config = load_config();
    const auto& sources = section == Section::music ? config.music_paths : config.sfx_paths;
    out.sources = sources.size();
    std::vector<std::string> keys;
    for (const auto& s : sources) keys.push_back(sfx_exact_key(s));
    out.import_dir = get_import_dir(section);
    out.import_on = key_is_known(sfx_exact_key(out.import_dir), keys);

    std::vector<std::string> sample;
    for (const auto& p : paths) {
        const std::string key = sfx_exact_key(p);
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            std::vector<AudioFile> found;
            walk_audio_files(p, found);
            if (found.empty()) {
                ++out.skipped;
                continue;
            }
            for (size_t i = 0; i < found.size() && i < 6; ++i) sample.push_back(found[i].path);
            std::string name = utf8_lossy(fs::path(p).filename().string());
            if (name.empty()) name = fs::path(p).parent_path().filename().string();
            if (name.empty()) name = p;
            out.folders.push_back({p, name, found.size(), key_is_known(key, keys)});
            continue;
        }
        const std::string ext = lower_ext(p);
        const bool video = ext == "mp4" || ext == "mov" || ext == "m4v";
        if ((!video && !is_audio_ext(ext)) || is_there_but_not_a_file(p)) {
            ++out.skipped;
        } else if (key_is_known(key, keys)) {
            ++out.known_files;
        } else {
            if (video) ++out.videos;
            sample.push_back(p);
            out.files.push_back(p);
        }
    }
    for (size_t i = 0; i < sample.size() && i < 24; ++i) {
        auto d = media::probe_audio_duration(sample[i]);
        if (!d) continue;
        if (*d >= 30.0)
            ++out.long_count;
        else
            ++out.short_count;
    }
    return out;
}

}  // namespace cv::sfx
