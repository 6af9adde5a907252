#include "core/path_text.h"

#include "core/text.h"

namespace cv {

namespace {

constexpr char32_t kEscapeBase = 0x10FF00;

// The length of the UTF-8 sequence a lead byte starts, 0 for no lead byte.
size_t lead_length(unsigned char c) {
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
}

// The escape of byte b: U+10FF00 + b in UTF-8 (F4 8F BE/BF xx).
void append_escape(std::string& out, unsigned char b) {
    const char32_t cp = kEscapeBase + b;
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
}

// Whether the four bytes at `s` encode an escape character; its byte then.
bool escape_at(std::string_view s, size_t i, unsigned char& byte) {
    if (i + 4 > s.size()) return false;
    auto u = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    if (u(0) != 0xF4 || u(1) != 0x8F || (u(2) != 0xBE && u(2) != 0xBF)) return false;
    if ((u(3) & 0xC0) != 0x80) return false;
    byte = static_cast<unsigned char>(((u(2) & 0x01) << 6) | (u(3) & 0x3F) | 0x80);
    return true;
}

}  // namespace

std::string path_to_text(std::string_view s) {
    size_t i = 0;
    // Most paths need nothing: find the first byte that does.
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    if (i == s.size()) return std::string(s);
    std::string out(s.substr(0, i));
    out.reserve(s.size() + 8);
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = lead_length(c);
        unsigned char unused;
        if (n == 1) {
            out += static_cast<char>(c);
            ++i;
        } else if (n && i + n <= s.size() && is_valid_utf8(s.substr(i, n)) &&
                   !escape_at(s, i, unused)) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            append_escape(out, c);
            ++i;
        }
    }
    return out;
}

bool path_is_own_text(std::string_view s) {
    // An escape character is F4 8F BE/BF xx; valid UTF-8 holds no other
    // sequence that path_to_text changes.
    for (size_t i = s.find('\xF4'); i != std::string_view::npos; i = s.find('\xF4', i + 1)) {
        unsigned char unused;
        if (escape_at(s, i, unused)) return false;
    }
    return true;
}

std::string path_from_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char byte;
        if (escape_at(s, i, byte)) {
            out += static_cast<char>(byte);
            i += 4;
        } else {
            out += s[i++];
        }
    }
    return out;
}

}  // namespace cv
