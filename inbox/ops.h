#pragma once
// The inbox's commands' work: its state, the settings switches, hiding,
// dropped files and the copy into the project's folder. Each builds the
// footage state first, holds the footage lock only for its own reads and
// changes (saving footage.json before it lets go) and refreshes the inbox
// after, without the lock. They block: call them on the blocking pool.
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv::inbox {

struct InboxState {
    std::string project;
    std::string guess;
    bool asked = false;
    std::string order;
    bool clip = true;
    std::string own;
    std::string clip_to;
    std::vector<std::string> shots;
    std::string dl;
    std::string desk;
    std::vector<std::string> msg;
    std::vector<std::string> dirs;
    std::vector<std::string> off;
    uint32_t days = 14;
    bool timeline = false;  // the project has a timeline open (the guess needs one)
};

inline auto json_record(InboxState*) {
    using namespace json;
    using S = InboxState;
    return record<S>("InboxState", field("project", &S::project), field("guess", &S::guess),
                     field("asked", &S::asked), field("order", &S::order), field("clip", &S::clip),
                     field("own", &S::own), field("clip_to", &S::clip_to),
                     field("shots", &S::shots), field("dl", &S::dl), field("desk", &S::desk),
                     field("msg", &S::msg), field("dirs", &S::dirs), field("off", &S::off),
                     field("days", &S::days), field("timeline", &S::timeline));
}

// A fresh reading of Resolve (always asks the bridge) and the settings.
InboxState build_inbox_state();
// With pass: the footage watcher's pending changes and one refresh, then
// null; otherwise the state.
Json footage_inbox_state(std::optional<bool> pass);

// "bad_args" for a kind other than dl, desk, clip, order and screen.
Status inbox_set_source(const std::string& kind, bool on);
void inbox_set_clip(bool on);
// "Папка не найдена" when the path is no existing folder.
Status inbox_add_dir(const std::string& path);
void inbox_rm_dir(const std::string& path);
// "Нет проекта DaVinci" for a blank project; "Папка не найдена" for a
// path that is given but is no folder; an empty path records "asked, none".
Status inbox_set_order(const std::string& project, const std::string& path);

void inbox_hide(const std::vector<std::string>& ids);
void inbox_unhide(const std::vector<std::string>& ids);
// How many of the first 50 paths were footage files.
uint64_t inbox_drop(const std::vector<std::string>& paths);
// The new copy's path in the project's "Вставки", never over a file.
Result<std::string> inbox_copy(const std::string& id);

// Trimmed, trailing "/" removed down to "/": how folders and dropped files
// are stored.
std::string normalize_inbox_path(std::string_view path);
// `dir`/`name`, or the first free "stem n.ext" (n = 2, 3, ...), created
// empty and exclusively so no two writers take one name; none after
// `max_n` (0: no bound). The error is the system's text.
Result<std::string> create_free_file(const std::string& dir, const std::string& name,
                                     unsigned max_n = 0);

inline constexpr uint64_t kHiddenExpirySecs = 1'382'400;  // 16 days

}  // namespace cv::inbox
