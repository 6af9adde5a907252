#pragma once
// Keeps the catalogue current without a program update: at most every 12 h
// the web service's catalogue is fetched and stored when it is newer.
#include <cstdint>
#include <optional>
#include <string_view>

namespace cv::fonts {

inline constexpr uint64_t kRefreshEverySecs = 43200;

// catalog.checked as a number: digits after an optional "+", white space
// around them; anything else 0.
uint64_t parse_checked_marker(std::string_view text);

// True only when a newer catalogue was written to catalog.json.
bool fonts_catalog_refresh();

}  // namespace cv::fonts
