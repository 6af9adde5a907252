#include "modules/text_util.h"

#include <cstdint>
#include <optional>

namespace cv::modules {

void split_tabs(std::string_view line, std::vector<std::string_view>& out) {
    out.clear();
    size_t pos = 0;
    while (true) {
        size_t tab = line.find('\t', pos);
        if (tab == std::string_view::npos) {
            out.push_back(line.substr(pos));
            return;
        }
        out.push_back(line.substr(pos, tab - pos));
        pos = tab + 1;
    }
}

namespace {
// Decodes one scalar value at `i`; none for an invalid sequence.
std::optional<uint32_t> decode_at(std::string_view s, size_t i, size_t& len) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        len = 1;
        return b;
    }
    int n;
    uint32_t cp;
    if ((b & 0xE0) == 0xC0) {
        n = 2;
        cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3;
        cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4;
        cp = b & 0x07;
    } else {
        return std::nullopt;
    }
    if (i + n > s.size()) return std::nullopt;
    for (int k = 1; k < n; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (c & 0x3F);
    }
    static const uint32_t min_for[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    len = static_cast<size_t>(n);
    return cp;
}

bool is_unicode_space(uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
           cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}
}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (size_t i = 0, len = 0; i < text.size(); i += len)
        if (!decode_at(text, i, len)) return false;
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t len = 0;
        if (decode_at(text, i, len)) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

std::string_view trim_unicode_space(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t len = 0;
        auto cp = decode_at(text, start, len);
        if (!cp || !is_unicode_space(*cp)) break;
        start += len;
    }
    size_t end = text.size();
    while (end > start) {
        // Step back to the start of the last scalar value.
        size_t b = end - 1;
        while (b > start && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) --b;
        size_t len = 0;
        auto cp = decode_at(text, b, len);
        if (!cp || b + len != end || !is_unicode_space(*cp)) break;
        end = b;
    }
    return text.substr(start, end - start);
}

}  // namespace cv::modules
