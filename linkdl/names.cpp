#include "linkdl/names.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/ascii.h"
#include "core/clock.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/name_text.h"
#include "core/owned_files.h"
#include "core/text.h"
#include "linkdl/plan.h"
#include "platform/file_move.h"

namespace cv::linkdl {

namespace {

bool blanked(char32_t c) {
    if (is_forbidden_name_char(c)) return true;
    if ((c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) ||
        (c >= 0x2B00 && c <= 0x2BFF) || c == 0x231A || c == 0x231B || (c >= 0x23E9 && c <= 0x23FA))
        return true;
    if (c == 0x200D || c == 0x20E3 || c == 0xFE0E || c == 0xFE0F || (c >= 0xE0020 && c <= 0xE007F))
        return true;
    return c == 0x3030 || c == 0x303D || c == 0x3297 || c == 0x3299;
}

bool exists_any(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

uint64_t whole_seconds(double v, bool up) {
    if (!(v > 0)) return 0;
    double w = up ? std::ceil(v) : std::floor(v);
    if (w >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(w);
}

// The text after the last dot of the file name; "mp4" without one.
std::string extension_of(const fs::path& file) {
    std::string name = file.filename().string();
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "..") return "mp4";
    return name.substr(dot + 1);
}

}  // namespace

std::string sanitize_output_name(std::string_view text) {
    std::u32string chars = utf8_decode(utf8_lossy(text));
    for (char32_t& c : chars)
        if (blanked(c)) c = U' ';
    std::u32string joined = collapse_spaces(chars);
    if (joined.size() > 90) joined.resize(90);
    std::string out = utf8_encode(trim_dots_and_spaces(joined));
    static constexpr std::array<std::string_view, 11> kDevices = {
        "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
    const std::string upper = ascii_upper(out);
    for (auto d : kDevices)
        if (upper == d) {
            out = "_" + out;
            break;
        }
    if (out.empty() || !is_valid_file_name(out)) return "Видео";
    return out;
}

std::string segment_time_label(uint64_t s) {
    if (s < 3600) return fmt::format("{}-{:02}", s / 60, s % 60);
    return fmt::format("{}-{:02}-{:02}", s / 3600, (s / 60) % 60, s % 60);
}

bool output_name_free(const fs::path& folder, std::string_view stem, std::string_view ext) {
    const std::string s(stem);
    if (exists_any(folder / (s + "." + std::string(ext)))) return false;
    if (ext == "m4a" && exists_any(folder / (s + ".mp3"))) return false;
    return true;
}

fs::path unique_output_path(const fs::path& folder, std::string_view base, std::string_view ext) {
    const std::string b(base), x(ext);
    if (output_name_free(folder, b, x)) return folder / (b + "." + x);
    for (int n = 2; n <= 999; ++n) {
        std::string stem = fmt::format("{} {}", b, n);
        if (output_name_free(folder, stem, x)) return folder / (stem + "." + x);
    }
    return folder / fmt::format("{} {}.{}", b, unix_seconds(), x);
}

OutputName output_name(const LdItem& item, const DownloadPlan& plan, const fs::path& folder) {
    std::string_view typed = trim_space(item.name);
    OutputName n;
    n.folder = folder;
    n.base = sanitize_output_name(typed.empty() ? std::string_view(item.title) : typed);
    if (plan.cut)
        n.base += " " + segment_time_label(whole_seconds(plan.from, false)) + "–" +
                  segment_time_label(whole_seconds(plan.end, true));
    n.ext = item.audio_only ? "m4a" : "mp4";
    n.path = unique_output_path(folder, n.base, n.ext);
    return n;
}

LinkResult<fs::path> place_link_output(const fs::path& produced, const OutputName& name,
                                       std::string_view item_id) {
    const std::string ext = extension_of(produced);
    struct Refusal {
        std::string target;  // the file name that could not be written
        std::string text;
    };
    // The name is looked up again now, with the extension the file has; a
    // file that took it meanwhile keeps it and the result takes the next.
    auto place_as = [&](const std::string& base) -> std::expected<fs::path, Refusal> {
        Refusal last;
        for (int attempt = 0; attempt < 8; ++attempt) {
            fs::path target = unique_output_path(name.folder, base, ext);
            auto moved = platform::move_file_no_replace(produced, target);
            if (moved) {
                // In the user's download folder: on the record of the
                // program's files, as an output the user keeps.
                (void)record_owned_file(target, OwnedUse::kept);
                return target;
            }
            last = {target.filename().string(), moved.error().text};
            if (!moved.error().target_exists) break;
        }
        return std::unexpected(std::move(last));
    };
    auto first = place_as(name.base);
    if (first) return *first;
    app_log("linkdl: " + std::string(item_id) + " — не легло под именем " + first.error().target +
            ": " + first.error().text);
    auto second = place_as("video " + std::string(item_id.substr(0, 8)));
    if (second) return *second;
    app_log("linkdl: " + std::string(item_id) +
            " — не легло и под запасным именем: " + second.error().text);
    return std::unexpected(folder_write_error(name.folder, first.error().text));
}

}  // namespace cv::linkdl
