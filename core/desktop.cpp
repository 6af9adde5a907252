#include "core/desktop.h"

#include <locale.h>
#include <wctype.h>

#include <array>
#include <filesystem>

#include "core/app_info.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/owned_files.h"
#include "platform/autostart.h"
#include "platform/clipboard.h"
#include "platform/launcher.h"
#include "platform/process.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

// One UTF-8 code point from the front of `s`; U+FFFD for a broken sequence.
char32_t next_code_point(std::string_view& s) {
    auto b0 = static_cast<unsigned char>(s[0]);
    size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
    if (len == 0 || len > s.size()) {
        s.remove_prefix(1);
        return 0xFFFD;
    }
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (size_t i = 1; i < len; ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        if ((b >> 6) != 2) {
            s.remove_prefix(1);
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    s.remove_prefix(len);
    return cp;
}

// A Unicode word character: letters and digits of every script (from the
// C.UTF-8 character table), combining marks, connector punctuation and the
// two joiners.
bool is_unicode_word_char(char32_t cp) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (cp < 0x80)
        return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') ||
               cp == '_';
    if (utf8 && iswalnum_l(static_cast<wint_t>(cp), utf8)) return true;
    static constexpr std::array<std::pair<char32_t, char32_t>, 11> extra{{{0x0300, 0x036F},
                                                                          {0x1AB0, 0x1AFF},
                                                                          {0x1DC0, 0x1DFF},
                                                                          {0x20D0, 0x20FF},
                                                                          {0xFE20, 0xFE2F},
                                                                          {0x200C, 0x200D},
                                                                          {0x203F, 0x2040},
                                                                          {0x2054, 0x2054},
                                                                          {0xFE33, 0xFE34},
                                                                          {0xFE4D, 0xFE4F},
                                                                          {0xFF3F, 0xFF3F}}};
    for (auto [lo, hi] : extra)
        if (cp >= lo && cp <= hi) return true;
    return false;
}

}  // namespace

std::atomic<bool>& autostart_launch_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

bool get_autostart() {
    return platform::autostart_entry_present(kAppIdentifier);
}

namespace {

// An entry an earlier build wrote before the record: one that starts this
// very program, as the program writes it.
bool is_earlier_own_entry(const fs::path& entry, const fs::path& program) {
    auto text = read_file(entry);
    return text &&
           text->find("\nExec=" + platform::desktop_exec_value(program.string(), "--autostart") +
                      "\n") != std::string::npos;
}

}  // namespace

// The entry is on the record of the program's files: switching off takes out
// only the entry the program wrote, and the uninstaller finds it there.
Status set_autostart(bool enabled) {
    auto entry = platform::autostart_entry_path(kAppIdentifier);
    if (!entry) return enabled ? fail("нет папки автозапуска") : Status{};
    auto program = platform::running_program_path();
    std::error_code ec;
    const bool there = fs::exists(fs::symlink_status(*entry, ec));
    const bool earlier =
        there && !owns_file(*entry) && program && is_earlier_own_entry(*entry, *program);
    if (!enabled) {
        if (earlier) return platform::remove_autostart_entry(kAppIdentifier);
        return remove_owned_file(*entry);  // nothing to remove is fine
    }
    if (!program) return fail(program.error());
    if (there && !earlier && !owns_file(*entry))
        return fail(std::string(kNotOwnedText) + entry->string());
    if (auto made = make_owned_folders(entry->parent_path()); !made) return made;
    if (auto w = platform::write_autostart_entry({kAppIdentifier, kProductName}, *program); !w)
        return w;
    return record_owned_file(*entry);
}

Status open_folder(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !fs::is_directory(path, ec)) return fail("Папка не найдена");
    // Absolute, so the file manager cannot read the path as an option.
    fs::path absolute = fs::absolute(path, ec);
    if (ec) return fail("Папка не найдена");
    return platform::shell_open(absolute.string());
}

void reveal_in_explorer(const std::string& path) {
    // Only absolute paths name an item; relative ones would resolve against
    // wherever the program happened to start.
    if (path.empty() || path.front() != '/') return;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return;
    (void)platform::reveal_in_folder(path);
}

Status open_logs() {
    auto dir = app_data_dir();
    if (!dir) return fail("Не удалось определить папку данных приложения");
    std::error_code ec;
    fs::create_directories(*dir, ec);
    return platform::shell_open(dir->string());
}

bool url_in_open_scope(std::string_view url) {
    // ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ : a scheme, one word
    // character, then at least one more character that is not a line feed.
    std::string_view rest;
    for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
        if (url.substr(0, scheme.size()) == scheme) {
            rest = url.substr(scheme.size());
            break;
        }
    }
    if (rest.empty()) return false;
    if (!is_unicode_word_char(next_code_point(rest))) return false;
    return !rest.empty() && rest.front() != '\n';
}

void open_url(const std::string& url) {
    if (!url_in_open_scope(url)) return;
    (void)platform::shell_open(url);
}

std::vector<std::string> clipboard_files() {
    return platform::clipboard_file_paths();
}

}  // namespace cv
