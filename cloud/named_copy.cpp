#include "cloud/named_copy.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "cloud/mirror_dirs.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/name_text.h"
#include "core/text.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

// Forbidden and control characters become spaces, white space runs one
// space, dots and spaces off both ends, at most 80 characters.
std::string safe_title(std::string_view title) {
    std::u32string s = utf8_decode(title);
    for (auto& c : s)
        if (is_forbidden_name_char(c)) c = U' ';
    const std::u32string joined = collapse_spaces(s);
    return utf8_encode(trim_dots_and_spaces(joined).substr(0, 80));
}

// The copy already made: the same file (a hard link) or the same bytes.
// Another track of the same title and length is not it.
bool same_content(const fs::path& a, const fs::path& b, uintmax_t size) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    if (fs::file_size(b, ec) != size || ec) return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::array<char, 1 << 16> ba, bb;
    while (fa && fb) {
        fa.read(ba.data(), ba.size());
        fb.read(bb.data(), bb.size());
        if (fa.gcount() != fb.gcount()) return false;
        if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0) return false;
    }
    return fa.eof() && fb.eof();
}

}  // namespace

std::optional<std::string> make_cloud_named_copy(const std::string& path, bool prefer_en) {
    fs::path p(path);
    if (!p.has_parent_path() || !p.has_filename()) return std::nullopt;
    const fs::path folder = p.parent_path();
    const std::string name = p.filename().string();
    bool sounds = false;
    fs::path manifest;
    if (auto root = cloud_sfx_dir(); root && folder == *root / "files") {
        sounds = true;
        manifest = *root / "manifest.txt";
    } else if (auto music = cloud_lib_dir(); music && folder == *music / "files") {
        manifest = *music / "music.txt";
    } else {
        return std::nullopt;
    }
    auto text = read_file(manifest);
    if (!text) return std::nullopt;
    std::vector<std::string> fields;
    for_each_line(*text, [&](std::string_view line) {
        if (!fields.empty()) return;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == '\t')
            fields = split(line, '\t');
    });
    if (fields.empty()) return std::nullopt;
    std::string title;
    if (sounds && prefer_en && fields.size() >= 9 && !trim_space(fields[8]).empty())
        title = fields[8];
    else if (fields.size() >= 3)
        title = fields[2];
    title = safe_title(title);
    if (title.empty()) return std::nullopt;
    auto dot = name.rfind('.');
    const std::string ext = dot == std::string::npos || dot == 0 ? "wav" : name.substr(dot + 1);
    const fs::path named = folder / "named";
    std::error_code ec;
    fs::create_directories(named, ec);
    if (ec) return std::nullopt;
    auto size = fs::file_size(p, ec);
    if (ec) return std::nullopt;
    for (int n = 1; n <= 49; ++n) {
        fs::path candidate =
            named / (n == 1 ? title + "." + ext : title + " " + std::to_string(n) + "." + ext);
        std::error_code e2;
        auto st = fs::status(candidate, e2);
        if (fs::exists(st)) {
            if (same_content(p, candidate, size)) return path_to_string(candidate);
            continue;
        }
        fs::create_hard_link(p, candidate, e2);
        // A file that took the name meanwhile is someone else's: try the next name.
        if (e2 == std::errc::file_exists) continue;
        if (e2) {
            e2.clear();
            fs::copy_file(p, candidate, e2);
            if (e2 == std::errc::file_exists) continue;
            if (e2) {
                std::error_code e3;
                fs::remove(candidate, e3);  // our half copy would stand in the way
                return std::nullopt;
            }
        }
        return path_to_string(candidate);
    }
    return std::nullopt;
}

void restore_named_copies() {
    uint64_t count = 0;
    for (auto root : {cloud_sfx_dir(), cloud_lib_dir()}) {
        if (!root) continue;
        const fs::path files = *root / "files";
        const fs::path marker = files / "named" / ".restored_ru";
        std::error_code ec;
        if (fs::exists(marker, ec)) continue;
        fs::directory_iterator it(files, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::error_code e2;
            if (!it->is_regular_file(e2)) continue;
            const std::string name = it->path().filename().string();
            auto dot = name.rfind('.');
            if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) == "part") continue;
            if (make_cloud_named_copy(path_to_string(it->path()), false)) ++count;
        }
        if (fs::is_directory(files / "named", ec)) (void)write_file_direct(marker, "");
    }
    if (count > 0)
        app_log("Библиотека Corvanta: проверено копий с понятными именами — " +
                std::to_string(count));
}

}  // namespace cv
