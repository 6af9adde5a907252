#include "inbox/places.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "core/folders.h"
#include "core/text.h"
#include "footage/media.h"
#include "platform/known_folders.h"

namespace cv::inbox {

namespace {

std::optional<fs::path> if_folder(std::optional<fs::path> p) {
    std::error_code ec;
    if (p && fs::is_directory(*p, ec)) return p;
    return std::nullopt;
}

// Existing folders, the first of each path key kept.
std::vector<fs::path> existing_distinct(const std::vector<std::optional<fs::path>>& candidates) {
    std::vector<fs::path> out;
    std::vector<std::string> keys;
    for (const auto& c : candidates) {
        if (!if_folder(c)) continue;
        std::string key = footage::footage_key(path_to_string(*c));
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
        keys.push_back(std::move(key));
        out.push_back(*c);
    }
    return out;
}

std::optional<fs::path> below(const std::optional<fs::path>& base, std::string_view rel) {
    if (!base) return std::nullopt;
    return *base / fs::path(std::string(rel));
}

std::mutex g_times_mu;
InboxTimesHook g_times_hook;

}  // namespace

std::optional<fs::path> existing_downloads_dir() {
    return if_folder(platform::downloads_dir());
}

std::optional<fs::path> existing_desktop_dir() {
    return if_folder(platform::desktop_dir());
}

std::vector<fs::path> screenshot_dirs() {
    auto pictures = platform::pictures_dir();
    auto documents = platform::documents_dir();
    std::vector<std::optional<fs::path>> c;
    // The desktops' own screenshot folder sits in Pictures.
    for (auto name : {"Screenshots", "Снимки экрана", "Greenshot", "Yandex Screenshots",
                      "Скриншоты Яндекс", "Lightshot"})
        c.push_back(below(pictures, name));
    c.push_back(below(documents, "ShareX/Screenshots"));
    if (const char* one = std::getenv("OneDrive"); one && *one) {
        fs::path od(one);
        for (auto rel :
             {"Pictures/Screenshots", "Изображения/Снимки экрана", "Изображения/Screenshots"})
            c.push_back(od / rel);
    }
    return existing_distinct(c);
}

std::vector<fs::path> messenger_dirs() {
    return existing_distinct({below(platform::downloads_dir(), "Telegram Desktop"),
                              below(platform::documents_dir(), "Telegram Desktop"),
                              below(platform::home_dir(), "Telegram Desktop")});
}

fs::path own_clip_dir() {
    return exports_root() / "Скопированные картинки";
}
fs::path incoming_dir() {
    return exports_root() / "Входящие";
}
fs::path stock_dir() {
    return exports_root() / "Footage" / "Со стоков";
}

std::vector<std::string> blocked_folder_keys() {
    std::vector<std::string> keys;
    for (const auto& p : {platform::home_dir(), platform::downloads_dir(), platform::desktop_dir(),
                          platform::documents_dir(), platform::pictures_dir(),
                          platform::videos_dir(), platform::music_dir()})
        if (p) keys.push_back(footage::footage_key(path_to_string(*p)));
    keys.push_back(footage::footage_key(path_to_string(exports_root())));
    return keys;
}

bool is_footage_file(std::string_view path) {
    static constexpr std::string_view kExt[] = {"mov", "mp4", "m4v",  "mkv",  "avi",  "mxf", "mts",
                                                "mpg", "3gp", "webm", "m2ts", "mpeg", "png", "jpg",
                                                "gif", "tif", "bmp",  "jpeg", "webp", "tiff"};
    size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "..") return false;
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string ext = to_lower(name.substr(dot + 1));
    for (auto e : kExt)
        if (ext == e) return true;
    return false;
}

uint64_t unix_seconds(int64_t t) {
    return t > 0 ? static_cast<uint64_t>(t) : 0;
}

uint64_t inbox_at(const InboxTimes& t) {
    if (t.mtime < 0) return unix_seconds(t.btime);
    return std::max(unix_seconds(t.mtime), unix_seconds(t.btime));
}

void set_inbox_times_for_tests(InboxTimesHook hook) {
    std::lock_guard lock(g_times_mu);
    g_times_hook = std::move(hook);
}

InboxTimes inbox_times(const std::string& path, InboxTimes disk) {
    InboxTimesHook hook;
    {
        std::lock_guard lock(g_times_mu);
        hook = g_times_hook;
    }
    if (hook)
        if (auto t = hook(path)) return *t;
    return disk;
}

std::optional<PlainFile> plain_file(const std::string& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                &st) != 0)
        return std::nullopt;
    if (!S_ISREG(st.stx_mode)) return std::nullopt;
    PlainFile f;
    f.size = st.stx_size;
    f.times.mtime = st.stx_mtime.tv_sec;
    f.times.btime = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : 0;
    f.times = inbox_times(path, f.times);
    return f;
}

}  // namespace cv::inbox
