#pragma once
// The folders the inbox watches and guards, in their Linux form: the XDG
// user folders (Downloads, Desktop, Documents, Pictures, Videos, Music),
// the screenshot folders below Pictures and Documents, the messenger's
// download folders under the home folder, and the program's own folders
// under the exports root. Nothing here creates a folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::inbox {

namespace fs = std::filesystem;

// The known folder, kept only when it is an existing folder.
std::optional<fs::path> existing_downloads_dir();
std::optional<fs::path> existing_desktop_dir();

// Existing, distinct (by path key) screenshot folders, in a fixed order.
std::vector<fs::path> screenshot_dirs();
// Existing messenger download folders.
std::vector<fs::path> messenger_dirs();

// exports_root()/"Скопированные картинки" and exports_root()/"Входящие".
fs::path own_clip_dir();
fs::path incoming_dir();
// The stock folder: exports_root()/"Footage"/"Со стоков".
fs::path stock_dir();

// The path keys a guessed project folder may not be: the home folder, the
// XDG Downloads, Desktop, Documents, Pictures, Videos and Music folders and
// the exports root, the ones that resolve.
std::vector<std::string> blocked_folder_keys();

// The 20 footage extensions (after lower-casing); the file is not touched.
bool is_footage_file(std::string_view path);

// Times of a file as the inbox reads them: modification and creation
// (statx btime; 0 where the file system keeps none), whole seconds.
struct InboxTimes {
    int64_t mtime = 0;
    int64_t btime = 0;
};
// The sort time: the later of the two; the creation time alone when the
// modification time lies before 1970.
uint64_t inbox_at(const InboxTimes& t);
// Tests: replaces the times the walk and the dropped-file reads take from
// the disk (none keeps what the disk says).
using InboxTimesHook = std::function<std::optional<InboxTimes>(const std::string& path)>;
void set_inbox_times_for_tests(InboxTimesHook hook);
// What the hook says for `path`, or `disk`.
InboxTimes inbox_times(const std::string& path, InboxTimes disk);

// One plain file, its link not followed: size and times. None for a
// folder, a link, anything else, or an unreadable path.
struct PlainFile {
    uint64_t size = 0;
    InboxTimes times;
};
std::optional<PlainFile> plain_file(const std::string& path);

// Whole unix seconds of a file's times (0 before 1970).
uint64_t unix_seconds(int64_t t);

}  // namespace cv::inbox
