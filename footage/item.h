#pragma once
// The footage item record: one JSON form for the index file, command replies
// and events. Every key is always written, in this order.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/path_text.h"

namespace cv::footage {

struct Scrub {
    std::string sheet;
    uint32_t n = 0;
    uint32_t cols = 0;
    uint32_t fw = 0;
    uint32_t fh = 0;
    double dur = 0.0;
    bool operator==(const Scrub&) const = default;
};

struct Loop {
    std::string sheet;
    uint32_t n = 0;
    uint32_t cols = 0;
    uint32_t fw = 0;
    uint32_t fh = 0;
    double fps = 0.0;
    bool operator==(const Loop&) const = default;
};

// The `err` of an item whose preview job failed because its file was gone or
// could not be read (an unplugged drive): no verdict on the file. A scan
// that finds the file again clears it, so the previews are tried again.
inline constexpr std::string_view kFileAbsentErr = "absent";
// Its file lies on a drive that is unplugged: back with the drive.
inline constexpr std::string_view kDriveAwayErr = "unplugged";

struct FootItem {
    std::string id;
    PathBytes path;      // the file's bytes; JSON: its lossless text form
    std::string name;    // for the eye (invalid UTF-8 replaced)
    std::string source;  // the source text as stored, or "inbox"
    PathBytes dir;       // folder below the source, components joined by "/"
    std::string ext;
    uint64_t size = 0;
    uint64_t mtime = 0;
    bool still = false;
    uint32_t w = 0;
    uint32_t h = 0;
    double fps = 0.0;
    double dur = 0.0;
    std::string codec;
    std::string pix_fmt;
    bool alpha = false;
    bool black_bg = false;
    bool audio = false;
    std::string poster;
    std::string sprite;
    uint32_t frames = 0;
    uint32_t fw = 0;
    uint32_t fh = 0;
    std::string preview;
    bool play_original = false;
    std::optional<Scrub> scrub;
    std::string view;
    bool ready = false;
    std::string err;
    std::optional<Loop> loop;
    std::string inbox;
    uint64_t at = 0;
    bool operator==(const FootItem&) const = default;
};

inline auto json_record(Scrub*) {
    using namespace json;
    return record<Scrub>("Scrub", field("sheet", &Scrub::sheet), field("n", &Scrub::n),
                         field("cols", &Scrub::cols), field("fw", &Scrub::fw),
                         field("fh", &Scrub::fh), field("dur", &Scrub::dur));
}

inline auto json_record(Loop*) {
    using namespace json;
    return record<Loop>("Loop", field("sheet", &Loop::sheet), field("n", &Loop::n),
                        field("cols", &Loop::cols), field("fw", &Loop::fw), field("fh", &Loop::fh),
                        field("fps", &Loop::fps));
}

inline auto json_record(FootItem*) {
    using namespace json;
    using F = FootItem;
    return record<F>(
        "FootItem", field("id", &F::id), field("path", &F::path), field("name", &F::name),
        field("source", &F::source), field("dir", &F::dir), field("ext", &F::ext),
        field("size", &F::size), field("mtime", &F::mtime), field("still", &F::still),
        field("w", &F::w), field("h", &F::h), field("fps", &F::fps), field("dur", &F::dur),
        field("codec", &F::codec), field("pix_fmt", &F::pix_fmt), field("alpha", &F::alpha),
        field("black_bg", &F::black_bg), field("audio", &F::audio), field("poster", &F::poster),
        field("sprite", &F::sprite), field("frames", &F::frames), field("fw", &F::fw),
        field("fh", &F::fh), field("preview", &F::preview),
        field("play_original", &F::play_original), field("scrub", &F::scrub),
        field("view", &F::view), field("ready", &F::ready), field("err", &F::err),
        field("loop", &F::loop), field("inbox", &F::inbox), field("at", &F::at));
}

inline Json footage_item_to_json(const FootItem& item) {
    return json::to_json(item);
}

// One item of the index file, read tolerantly: a null where a number, text
// or flag belongs reads as its empty value, so one bad field written by an
// older build costs that field, not the item (nor the whole index).
Result<FootItem> read_index_item(const Json& value);

}  // namespace cv::footage
