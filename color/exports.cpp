// What leaves the grading road: LUT files, the adjustment clip, the colour
// macro, and the work folder's clean-up.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "color/color.h"
#include "color/engine.h"
#include "color/foundation.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/name_text.h"
#include "core/text.h"
#include "resolve/folders.h"
#include "resolve/fuscript_once.h"

namespace cv::color {

namespace {

constexpr size_t kMacroMaxBytes = 262144;
constexpr uint64_t kTrimAbove = 536870912;  // 512 MiB
constexpr uint64_t kTrimTo = 402653184;     // 384 MiB

// At most `limit` characters of `name` that are neither control characters
// nor (with `file_name`) one of the nine a file name cannot hold.
std::string keep_chars(const std::string& name, size_t limit, bool file_name) {
    std::u32string kept;
    for (char32_t c : utf8_decode(name)) {
        if (kept.size() >= limit) break;
        if (file_name ? is_forbidden_name_char(c) : is_control_char(c)) continue;
        kept.push_back(c);
    }
    return utf8_encode(kept);
}

// Trimmed, full stops at the end removed; `fallback` when nothing is left.
std::string file_stem(const std::string& name, size_t limit, std::string_view fallback) {
    std::string s(trim_space(keep_chars(name, limit, true)));
    while (!s.empty() && s.back() == '.') s.pop_back();
    return s.empty() ? std::string(fallback) : s;
}

// `stem` + `ext` in `dir`, or "stem (2)" ... when that name is taken.
fs::path free_name(const fs::path& dir, const std::string& stem, const std::string& ext) {
    std::error_code ec;
    fs::path p = dir / (stem + ext);
    for (int n = 2; fs::symlink_status(p, ec).type() != fs::file_type::not_found; ++n)
        p = dir / (stem + " (" + std::to_string(n) + ")" + ext);
    return p;
}

bool finite_small(const Json& v) {
    return v.is_number() && std::isfinite(v.get<double>()) && std::fabs(v.get<double>()) < 100.0;
}

}  // namespace

std::string lut_file_name(const std::string& name) {
    return file_stem(name, 60, "Corvanta") + ".cube";
}

namespace {

// True when `p` lies in Resolve's LUT folder (Resolve lists it then).
bool in_resolve_luts(const fs::path& p) {
    auto luts = resolve_lut_dir();
    if (!luts) return false;
    auto rel = p.lexically_normal().lexically_relative(luts->lexically_normal());
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

Json color_lut_default_dir() {
    Json out = Json::object();
    if (auto luts = resolve_lut_dir()) {
        out["path"] = path_to_string(*luts / "Corvanta Studio");
        out["davinci"] = true;
    } else {
        out["path"] = path_to_string(pictures_app_dir() / "LUT");
        out["davinci"] = false;
    }
    return out;
}

Result<Json> color_lut_save(const Json& params, const std::string& name, const std::string& dir) {
    std::string stem = file_stem(name, 60, "Corvanta");
    std::error_code ec;
    if (!dir.empty()) {
        fs::path chosen(dir);
        if (!chosen.is_absolute() || !fs::is_directory(chosen, ec)) return fail("no_dir");
        fs::path file = free_name(chosen, stem, ".cube");
        if (auto made = make_color_lut(params, file); !made) return fail(made.error());
        bool davinci = in_resolve_luts(chosen);
        if (davinci) (void)resolve::run_fuscript_once(build_lut_refresh_snippet());
        Json out = Json::object();
        out["path"] = path_to_string(file);
        out["davinci"] = davinci;
        return out;
    }
    if (auto luts = resolve_lut_dir()) {
        fs::path sub = *luts / "Corvanta Studio";
        fs::create_directories(sub, ec);
        if (!ec && fs::is_directory(sub, ec)) {
            fs::path file = free_name(sub, stem, ".cube");
            if (make_color_lut(params, file)) {
                (void)resolve::run_fuscript_once(build_lut_refresh_snippet());
                Json out = Json::object();
                out["path"] = path_to_string(file);
                out["davinci"] = true;
                return out;
            }
        }
    }
    fs::path fallback = pictures_app_dir() / "LUT";
    fs::create_directories(fallback, ec);
    if (ec || !fs::is_directory(fallback, ec)) return fail("denied");
    fs::path file = free_name(fallback, stem, ".cube");
    if (auto made = make_color_lut(params, file); !made) return fail(made.error());
    Json out = Json::object();
    out["path"] = path_to_string(file);
    out["davinci"] = false;
    return out;
}

Result<Json> color_adj_add(const Json& n, const std::string& name) {
    if (!n.is_object()) return fail("bad");
    std::vector<double> gb;
    if (n.contains("gb") && n["gb"].is_array()) {
        for (const auto& v : n["gb"])
            if (finite_small(v)) gb.push_back(v.get<double>());
    }
    if (gb.size() != 3) return fail("bad");
    for (const char* key : {"k", "o", "sat"})
        if (!n.contains(key) || !finite_small(n[key])) return fail("bad");
    std::string kept = keep_chars(name, 70, false);
    double numbers[6] = {
        gb[0], gb[1], gb[2], n["k"].get<double>(), n["o"].get<double>(), n["sat"].get<double>()};
    auto reply = run_snippet(build_adjustment_snippet(numbers));
    if (!reply) {
        std::string_view t = trim_space(reply.error());
        std::string word(t.substr(0, t.find_first_of(" \t")));
        return fail(word.empty() ? "unknown" : word);
    }
    auto value = [&](const char* key) {
        auto it = reply->values.find(key);
        return it != reply->values.end() ? *it : Json(nullptr);
    };
    Json track = value("track"), start = value("start"), named = value("name");
    // The scripting API renames no timeline item: the clip keeps Resolve's name.
    app_log("color: корректирующий слой в конце таймлайна, дорожка " +
            (track.is_string() ? track.get<std::string>() : std::string("?")) + "; имя «" + kept +
            "» не задано — DaVinci не даёт скрипту переименовать клип");
    Json out = Json::object();
    out["name"] = named;
    out["track"] = track;
    out["start"] = start;
    return out;
}

Result<Json> color_fx_install(const std::string& text, const std::string& name) {
    std::string_view lead = trim_space(text);
    if (text.size() > kMacroMaxBytes || lead.empty() || lead.front() != '{' ||
        text.find("CorvantaColor = MacroOperator") == std::string::npos)
        return fail("bad");
    std::string file = file_stem(name, 70, "Цвет") + ".setting";
    auto templates = resolve::templates_root_dir();
    if (!templates) return fail("nodir");
    fs::path dir = *templates / "Edit" / "Effects" / "Corvanta Color";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) return fail("denied");
    if (!write_file_direct(dir / file, text)) return fail("denied");
    app_log("color: эффект в библиотеку DaVinci — " + file);
    std::string shown = file;
    while (shown.ends_with(".setting")) shown.resize(shown.size() - 8);
    Json out = Json::object();
    out["path"] = path_to_string(dir / file);
    out["dir"] = path_to_string(dir);
    out["name"] = shown;
    return out;
}

void color_work_trim() {
    auto work = color_work_dir("work");
    if (!work) return;
    struct Entry {
        int64_t time_ns;
        uint64_t size;
        fs::path path;
        bool folder;
    };
    std::vector<Entry> entries;
    uint64_t total = 0;
    std::error_code ec;
    auto stat_of = [](const fs::path& p, struct stat& st) { return ::lstat(p.c_str(), &st) == 0; };
    for (fs::directory_iterator it(*work, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (!stat_of(it->path(), st)) continue;
        Entry e{static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, 0,
                it->path(), S_ISDIR(st.st_mode)};
        if (e.folder) {
            std::error_code inner;
            for (fs::directory_iterator f(e.path, inner), fend; !inner && f != fend;
                 f.increment(inner)) {
                struct stat fst {};
                if (stat_of(f->path(), fst) && S_ISREG(fst.st_mode))
                    e.size += static_cast<uint64_t>(fst.st_size);
            }
        } else if (S_ISREG(st.st_mode)) {
            e.size = static_cast<uint64_t>(st.st_size);
        }
        total += e.size;
        entries.push_back(std::move(e));
    }
    if (total <= kTrimAbove) return;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.time_ns < b.time_ns; });
    for (const auto& e : entries) {
        if (total <= kTrimTo) return;
        std::error_code del;
        bool gone = e.folder
                        ? fs::remove_all(e.path, del) != static_cast<std::uintmax_t>(-1) && !del
                        : fs::remove(e.path, del);
        if (gone) total = e.size > total ? 0 : total - e.size;
    }
}

void color_work_trim_thread() {
    try {
        std::thread([] {
            install_thread_signal_stack();
            color_work_trim();
        }).detach();
    } catch (...) {
        // No thread: the next grab tries again.
    }
}

}  // namespace cv::color
