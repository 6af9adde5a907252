#pragma once
// One link download (LdItem) and the history file linkdl.json that keeps
// them. The item's JSON form is the same in the file, in command replies
// and in the "linkdl-item" event.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace cv::linkdl {

struct LdItem {
    std::string id;
    std::string key;  // probe key: 16 lower-case hex digits
    std::string url;
    std::string site;
    std::string title;
    std::string channel;
    std::string thumb;
    double duration = 0;
    uint32_t quality = 0;  // asked height, 0 = best
    std::string label;
    bool audio_only = false;
    std::optional<double> from;
    std::optional<double> to;
    std::string state;  // queued, tools, download, mux, done, error, canceled
    std::string stage;
    double pct = 0;  // fraction 0..1
    double speed = 0;
    double eta = 0;
    uint64_t got = 0;
    uint64_t total = 0;
    std::string path;
    uint64_t size = 0;
    std::string err;
    std::string err_text;
    uint64_t at = 0;
    uint64_t done_at = 0;
    std::string why;
    std::string name;
    // The placed file's modification time (ns since the epoch) as it was at
    // the end of the download: with `size` it tells the item's own file
    // from a later one of the same name.
    uint64_t file_time = 0;

    bool operator==(const LdItem&) const = default;
};

inline auto json_record(LdItem*) {
    using namespace cv::json;
    using I = LdItem;
    return record<I>(
        "LdItem", field("id", &I::id), field("key", &I::key), field("url", &I::url),
        field("site", &I::site), field("title", &I::title), field("channel", &I::channel),
        field("thumb", &I::thumb), field("duration", &I::duration), field("quality", &I::quality),
        field("label", &I::label), field("audio_only", &I::audio_only), field("from", &I::from),
        field("to", &I::to), field("state", &I::state), field("stage", &I::stage),
        field("pct", &I::pct), field("speed", &I::speed), field("eta", &I::eta),
        field("got", &I::got), field("total", &I::total), field("path", &I::path),
        field("size", &I::size), field("err", &I::err), field("err_text", &I::err_text),
        field("at", &I::at), field("done_at", &I::done_at), field("why", &I::why),
        field("name", &I::name), field("file_time", &I::file_time, omit_default));
}

inline constexpr std::string_view kStageQueued = "В очереди";
inline constexpr std::string_view kInterruptedText =
    "Загрузка прервалась — нажмите «Повторить», докачаем с того же места";

// "done", "error" and "canceled" end an item; every other state is unfinished.
bool is_finished_state(std::string_view state);

// The item as its JSON object, keys in record order.
Json link_item_to_json(const LdItem& item);

// Hex of the Unix time in ms, then the counter mod 4096 as three hex digits.
std::string make_link_item_id(uint64_t unix_ms, uint32_t counter);
// A new id from the clock and the process-wide counter (the first is ...001).
std::string new_link_item_id();

// The retry reset: queued again with its progress and error cleared; id,
// path, size, at and the download choices stay.
LdItem reset_link_item(LdItem item);

struct LinkHistory {
    std::string dir;
    uint64_t upd = 0;
    std::vector<LdItem> items;  // newest first
};

struct HistoryRead {
    LinkHistory history;
    size_t skipped = 0;  // items that could not be read (each dropped alone)
};

// Reads linkdl.json. The top level must be an object (or an array of dir,
// upd, items) with a readable dir and upd, else the file is unreadable; an
// item that fails to read (wrong kind, repeated key, null) is skipped and
// counted, so one broken item never costs the others.
Result<HistoryRead> read_link_history(std::string_view bytes);

// The compact text of the file: dir, upd, items.
std::string write_link_history(const LinkHistory& history);

}  // namespace cv::linkdl
