#include "core/text.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace cv {

namespace {
// Length of the valid sequence at `i`, or 0 when it is not valid; its code
// point goes to `out`.
size_t valid_sequence(std::string_view s, size_t i, char32_t& out) {
    auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t c = b(i);
    if (c < 0x80) {
        out = c;
        return 1;
    }
    size_t n;
    uint32_t min;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
        n = 2, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, min = 0x10000, cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    out = cp;
    return n;
}

size_t valid_sequence(std::string_view s, size_t i) {
    char32_t cp;
    return valid_sequence(s, i, cp);
}

// Bytes of the maximal invalid part at `i` (at least 1): the lead byte and
// the continuation bytes that could still have belonged to it, so one
// U+FFFD stands for each such part, as the Unicode rules advise.
size_t invalid_run(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t c = b(i);
    size_t n;
    uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    size_t k = 1;
    if (i + k < s.size() && b(i + k) >= lo && b(i + k) <= hi) {
        ++k;
        while (k < n && i + k < s.size() && (b(i + k) & 0xC0) == 0x80) ++k;
    }
    return k;
}

// The UTF-8 bytes of one code point into `out`; their count.
size_t encode_one(char32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// glibc's built-in UTF-8 character classes, whatever the process locale is.
locale_t utf8_locale() {
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    return loc;
}
}  // namespace

bool is_valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        // Plain ASCII, the bulk of most texts, eight bytes at a time; then
        // runs of two-byte characters (Cyrillic, most accented Latin).
        uint64_t word;
        while (i + sizeof word <= s.size()) {
            std::memcpy(&word, s.data() + i, sizeof word);
            if (word & 0x8080808080808080ULL) break;
            i += sizeof word;
        }
        while (i + 2 <= s.size() && static_cast<uint8_t>(s[i]) >= 0xC2 &&
               static_cast<uint8_t>(s[i]) <= 0xDF &&
               (static_cast<uint8_t>(s[i + 1]) & 0xC0) == 0x80)
            i += 2;
        if (i == s.size()) break;
        size_t n = valid_sequence(s, i);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    // Most text is valid: find the first bad byte before building anything.
    size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
        } else if (size_t n = valid_sequence(s, i)) {
            i += n;
        } else {
            break;
        }
    }
    std::string out(s.substr(0, i));
    if (i == s.size()) return out;
    out.reserve(s.size() + 2);
    while (i < s.size()) {
        if (size_t n = valid_sequence(s, i)) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += invalid_run(s, i);
        }
    }
    return out;
}

size_t utf8_length(std::string_view s) {
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++count) {
        size_t n = valid_sequence(s, i);
        i += n ? n : 1;
    }
    return count;
}

std::u32string utf8_decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        if (size_t n = valid_sequence(s, i, cp)) {
            out += cp;
            i += n;
        } else {
            out += U'\uFFFD';
            i += invalid_run(s, i);
        }
    }
    return out;
}

std::string utf8_encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    char buf[4];
    for (char32_t c : text) out.append(buf, encode_one(c, buf));
    return out;
}

std::string cut_chars(std::string_view text, size_t n) {
    size_t i = 0, chars = 0;
    while (i < text.size() && chars < n) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        ++chars;
    }
    return std::string(text.substr(0, i));
}

std::string text_start(std::string_view text, size_t n) {
    // A character is at most 4 bytes: the rest of a long text is never decoded.
    const std::string_view head = text.substr(0, std::min(text.size(), (n + 1) * 4));
    std::u32string chars = utf8_decode(head);
    const bool longer = chars.size() > n || head.size() < text.size();
    if (chars.size() > n) chars.resize(n);
    for (char32_t& c : chars)
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) c = 0xFFFD;
    std::string out = utf8_encode(chars);
    if (longer) out += "…";
    return out;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::vector<std::string> split_on_space(std::string_view text) {
    std::vector<std::string> out;
    std::u32string word;
    for (char32_t c : utf8_decode(text)) {
        if (is_unicode_space(c)) {
            if (!word.empty()) out.push_back(utf8_encode(word));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) out.push_back(utf8_encode(word));
    return out;
}

std::string_view trim_space(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        char32_t cp;
        size_t n = valid_sequence(text, start, cp);
        if (!n || !is_unicode_space(cp)) break;
        start += n;
    }
    size_t end = text.size();
    while (end > start) {
        // Step back to the start of the last scalar value.
        size_t b = end - 1;
        while (b > start && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) --b;
        char32_t cp;
        size_t n = valid_sequence(text, b, cp);
        if (!n || b + n != end || !is_unicode_space(cp)) break;
        end = b;
    }
    return text.substr(start, end - start);
}

bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    return text;
}

bool is_blank(std::string_view text) {
    for (char32_t c : utf8_decode(text))
        if (!is_unicode_space(c)) return false;
    return true;
}

bool is_ascii_blank(std::string_view text) {
    return trim_ascii(text).empty();
}

char32_t lower_char(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    // Basic Cyrillic, most of the library's names, without the locale.
    if (c >= 0x0410 && c <= 0x042F) return c + 0x20;
    if (c >= 0x0400 && c <= 0x040F) return c + 0x50;
    if (c >= 0x0430 && c <= 0x045F) return c;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8_locale()));
}

std::string to_lower(std::string_view text) {
    std::string out;
    to_lower_append(text, out);
    return out;
}

void to_lower_append(std::string_view text, std::string& out) {
    // ASCII a run at a time, one scalar value at a time otherwise: paths
    // and names go through here by the hundred thousand.
    out.reserve(out.size() + text.size());
    for (size_t i = 0; i < text.size();) {
        size_t run = i;
        while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
        if (run > i) {
            const size_t at = out.size();
            out.append(text.substr(i, run - i));
            for (size_t k = at; k < out.size(); ++k)
                if (out[k] >= 'A' && out[k] <= 'Z') out[k] = static_cast<char>(out[k] + 32);
            i = run;
            continue;
        }
        char32_t cp;
        if (size_t n = valid_sequence(text, i, cp)) {
            const char32_t low = lower_char(cp);
            if (low == cp) {
                out.append(text.substr(i, n));
            } else {
                char buf[4];
                out.append(buf, encode_one(low, buf));
            }
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += invalid_run(text, i);
        }
    }
}

bool is_word_char(char32_t c) {
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    return iswalnum_l(static_cast<wint_t>(c), utf8_locale()) != 0;
}

void split_view(std::string_view text, char separator, std::vector<std::string_view>& out) {
    out.clear();
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            out.push_back(text.substr(start));
            return;
        }
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string_view> views;
    split_view(text, separator, views);
    return {views.begin(), views.end()};
}

}  // namespace cv
