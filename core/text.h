#pragma once
// UTF-8 and plain-text helpers shared by every subsystem: validity, lossy
// repair, code points, Unicode white space, case folding and splitting.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Valid UTF-8 copied as is; every maximal invalid part becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Unicode scalar values in valid UTF-8 (invalid bytes count one each).
size_t utf8_length(std::string_view text);

// UTF-8 to code points, invalid parts replaced as utf8_lossy does.
std::u32string utf8_decode(std::string_view text);
std::string utf8_encode(std::u32string_view text);

// The first `n` characters (code points) of the text.
std::string cut_chars(std::string_view text, size_t n);

// The start of a text from outside, fit to quote in a message: at most `n`
// characters, invalid bytes and control characters shown as U+FFFD, and
// "…" when the text goes on.
std::string text_start(std::string_view text, size_t n);

bool is_unicode_space(char32_t c);
// Without leading and trailing Unicode white space; an invalid sequence is
// not white space and stops the trimming.
std::string_view trim_space(std::string_view text);
// ASCII white space as the C locale's isspace has it: space, \t, \n, \v, \f, \r.
bool is_ascii_space(char c);
// Without leading and trailing ASCII white space (for machine formats:
// protocol lines, settings files, system files).
std::string_view trim_ascii(std::string_view text);
// Nothing but Unicode white space (or nothing at all).
bool is_blank(std::string_view text);
// Nothing but ASCII white space (or nothing at all): for paths from settings files.
bool is_ascii_blank(std::string_view text);

// The first character of the Unicode lower-case mapping.
char32_t lower_char(char32_t c);
std::string to_lower(std::string_view text);
// The same appended to `out`.
void to_lower_append(std::string_view text, std::string& out);
// A Unicode letter or digit, or "_".
bool is_word_char(char32_t c);

// The words between runs of Unicode white space; none empty.
std::vector<std::string> split_on_space(std::string_view text);

// Every separator splits; empty parts count ("a||b" has three parts).
std::vector<std::string> split(std::string_view text, char separator);
// The same into views of `text`; `out` is cleared first so a caller can
// reuse it line after line.
void split_view(std::string_view text, char separator, std::vector<std::string_view>& out);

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

}  // namespace cv
