#pragma once
// A successful answer of the preview service copied into the item it was
// made for. None of these fail: a key that is missing or of another JSON
// type gives the field's empty value.
#include <optional>

#include "core/json.h"
#include "footage/item.h"

namespace cv::previews {

using footage::FootItem;

// The media facts and the basic job's files; then `ready` true, `err` "".
// `still` is only ever turned on here.
void apply_preview_media(FootItem& item, const Json& answer);
// `scrub` becomes the answer's sheet, or none when it has none it can read.
void apply_preview_scrub(FootItem& item, const Json& answer);
// `view` becomes the answer's text `view`, else "".
void apply_view_reply(FootItem& item, const Json& answer);
// The answer's `loop` read as a sheet; none when missing or unreadable.
std::optional<footage::Loop> loop_from_answer(const Json& answer);

}  // namespace cv::previews
