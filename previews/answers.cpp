#include "previews/answers.h"

#include <cmath>

#include "core/json_member.h"

namespace cv::previews {

namespace {

using json::member;
using json::text_of;

// A non-negative JSON integer keeps its low 32 bits; anything else is 0.
uint32_t u32_of(const Json& answer, const char* key) {
    const Json* v = member(answer, key);
    if (!v) return 0;
    if (v->is_number_unsigned()) return static_cast<uint32_t>(v->get<uint64_t>());
    if (v->is_number_integer() && v->get<int64_t>() >= 0)
        return static_cast<uint32_t>(v->get<int64_t>());
    return 0;
}

double number_of(const Json& answer, const char* key) {
    const Json* v = member(answer, key);
    if (!v || !v->is_number()) return 0.0;
    double d = v->get<double>();
    return std::isfinite(d) ? d : 0.0;
}

bool bool_of(const Json& answer, const char* key) {
    const Json* v = member(answer, key);
    return v && v->is_boolean() && v->get<bool>();
}

template <class Sheet>
std::optional<Sheet> sheet_of(const Json& answer, const char* key) {
    const Json* v = member(answer, key);
    if (!v || v->is_null()) return std::nullopt;
    auto sheet = json::decode<Sheet>(*v);
    if (!sheet) return std::nullopt;
    return *sheet;
}

}  // namespace

void apply_preview_media(FootItem& item, const Json& a) {
    if (bool_of(a, "still")) item.still = true;
    item.w = u32_of(a, "w");
    item.h = u32_of(a, "h");
    item.fps = number_of(a, "fps");
    item.dur = number_of(a, "dur");
    item.codec = text_of(a, "codec");
    item.pix_fmt = text_of(a, "pix_fmt");
    item.alpha = bool_of(a, "alpha");
    item.black_bg = bool_of(a, "black_bg");
    item.audio = bool_of(a, "audio");
    item.poster = text_of(a, "poster");
    item.sprite = text_of(a, "sprite");
    item.frames = u32_of(a, "frames");
    item.fw = u32_of(a, "fw");
    item.fh = u32_of(a, "fh");
    item.preview = text_of(a, "preview");
    item.play_original = bool_of(a, "play_original");
    item.ready = true;
    item.err.clear();
}

void apply_preview_scrub(FootItem& item, const Json& answer) {
    item.scrub = sheet_of<footage::Scrub>(answer, "scrub");
}

void apply_view_reply(FootItem& item, const Json& answer) {
    item.view = text_of(answer, "view");
}

std::optional<footage::Loop> loop_from_answer(const Json& answer) {
    return sheet_of<footage::Loop>(answer, "loop");
}

}  // namespace cv::previews
