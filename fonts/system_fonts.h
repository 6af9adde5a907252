#pragma once
// The fonts the system has: family names, and the styles of one family in
// a small set of English names.
#include <string>
#include <string_view>

#include "core/json.h"

namespace cv::fonts {

// Sorted byte-wise, each once; names beginning "@" left out. Kept in memory
// until the system's fonts change.
Json get_system_fonts();
// The styles of the family, normalised (normalise_style), sorted, each once.
Json get_font_styles(const std::string& family);

// "Book Oblique" -> "Italic", "Полужирный Курсив" -> "Bold Italic": each word
// mapped by the style table, others kept as written, repeats dropped.
std::string normalise_style(std::string_view style);

}  // namespace cv::fonts
