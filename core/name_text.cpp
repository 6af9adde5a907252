#include "core/name_text.h"

#include "core/text.h"

namespace cv {

bool is_control_char(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool is_forbidden_name_char(char32_t c) {
    return is_control_char(c) ||
           std::u32string_view(U"\\/:*?\"<>|").find(c) != std::u32string_view::npos;
}

std::u32string collapse_spaces(std::u32string_view text) {
    std::u32string out;
    bool pending_space = false;
    for (char32_t c : text) {
        if (is_unicode_space(c)) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out.push_back(U' ');
        pending_space = false;
        out.push_back(c);
    }
    return out;
}

std::u32string_view trim_dots_and_spaces(std::u32string_view name) {
    size_t b = 0, e = name.size();
    while (b < e && (name[b] == U'.' || name[b] == U' ')) ++b;
    while (e > b && (name[e - 1] == U'.' || name[e - 1] == U' ')) --e;
    return name.substr(b, e - b);
}

}  // namespace cv
