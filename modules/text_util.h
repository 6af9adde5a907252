#pragma once
// Small text helpers of the module files' line formats.
#include <string>
#include <string_view>
#include <vector>

namespace cv::modules {

// Calls `fn` for every LF-separated line, trailing CRs removed; a last line
// without LF counts, an empty text has no line.
template <class F>
void for_each_line(std::string_view text, F&& fn) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        fn(line);
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
}

// Splits at every TAB; empty fields count.
void split_tabs(std::string_view line, std::vector<std::string_view>& out);

bool is_valid_utf8(std::string_view text);

// Without leading and trailing Unicode white space.
std::string_view trim_unicode_space(std::string_view text);

// Invalid UTF-8 sequences become U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace cv::modules
