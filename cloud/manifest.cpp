#include "cloud/manifest.h"

#include <cstdlib>

#include "core/files.h"
#include "core/text.h"
#include "service/identity.h"

namespace cv {

namespace {

bool is_number_text(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (is_ascii_space(c)) return false;
    return true;
}

double number(const std::string& s) {
    if (!is_number_text(s)) return 0;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size()) return 0;
    // strtod also takes hexadecimal forms, which a decimal text is not.
    if (s.find_first_of("xX") != std::string::npos) return 0;
    return v;
}

uint8_t small_int(const std::string& s) {
    size_t i = s.starts_with('+') ? 1 : 0;
    if (i == s.size()) return 0;
    unsigned v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return 0;
        v = v * 10 + static_cast<unsigned>(s[i] - '0');
        if (v > 255) return 0;
    }
    return static_cast<uint8_t>(v);
}

std::vector<std::string> moods_of(const std::string& field) {
    std::vector<std::string> out;
    for (auto& part : split(field, ',')) {
        auto colon = part.find(':');
        if (colon != std::string::npos) part.resize(colon);
        if (part.empty()) continue;
        out.push_back(part);
        if (out.size() == 2) break;
    }
    return out;
}

}  // namespace

bool is_cloud_file_name(std::string_view name) {
    if (name.empty() || name.size() > 79 || name[0] == '.') return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

CloudManifest parse_cloud_manifest(std::string_view text, CloudKind kind) {
    CloudManifest m;
    m.base = service::service_base() +
             (kind == CloudKind::sfx ? "/lumbrook_lib/sfx/" : "/lumbrook_lib/music/");
    const size_t min_fields = kind == CloudKind::sfx ? 8 : 22;
    size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        auto f = split(line, '\t');
        if (f.size() == 2 && f[0] == "BASE") {
            if (f[1].size() >= 8 && f[1].starts_with("https://")) m.base = f[1];
            continue;
        }
        if (f.size() < min_fields || !is_cloud_file_name(f[0])) continue;
        CloudLibEntry e;
        e.file = f[0];
        e.title = f[2];
        e.folder = f[3];
        e.dur = number(f[4]);
        if (kind == CloudKind::sfx) {
            if (f.size() > 8) e.en = f[8];
            if (f.size() > 9) e.descr = f[9];
            if (f.size() > 9 && !f[8].empty()) e.descr += " · " + f[8];
            if (f.size() > 10) e.peaks = f[10];
            if (f.size() > 11 && f[11].starts_with("freesound:")) e.src = f[11];
        } else {
            e.moods = moods_of(f[7]);
            e.genres = f[8];
            e.bpm = number(f[16]);
            if (f.size() > 23) e.descr = f[23];
            if (f.size() > 24) e.peaks = f[24];
            if (f.size() > 25) e.energy = small_int(f[25]);
        }
        m.entries.push_back(std::move(e));
    }
    return m;
}

CloudManifest stored_cloud_manifest(const std::filesystem::path& root, CloudKind kind) {
    auto text = read_file(root / (kind == CloudKind::sfx ? "manifest.txt" : "music.txt"));
    return parse_cloud_manifest(text ? std::string_view(*text) : std::string_view(), kind);
}

}  // namespace cv
