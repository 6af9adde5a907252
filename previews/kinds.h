#pragma once
// The preview job kinds: the request name each sends and how long the
// service may take to answer it. One table, indexed by the kind's number.
#include <chrono>
#include <optional>
#include <string_view>

#include "footage/state.h"

namespace cv::previews {

using footage::PreviewKind;

inline constexpr PreviewKind kAllKinds[] = {PreviewKind::basic, PreviewKind::scrub,
                                            PreviewKind::view, PreviewKind::loop};

std::string_view kind_name(PreviewKind kind);
// 180, 300, 1200 and 120 s, unless a test has scaled them.
std::chrono::milliseconds kind_limit(PreviewKind kind);
// The "thumb" request's limit: 60 s.
std::chrono::milliseconds thumb_limit();

// Tests: every limit above becomes `limit` (nothing: the real limits).
void set_limits_for_tests(std::optional<std::chrono::milliseconds> limit);

}  // namespace cv::previews
