#pragma once
// The asset protocol's scope: which local files the pages may load through
// GET /__asset/<path>. A file is allowed only when its path matches one of the
// scope's globs ("**/*.[wW][aA][vV]" and so on: sounds, videos, pictures and
// fonts, any letter case).
#include <array>
#include <filesystem>
#include <string_view>

namespace cv::webview {

inline constexpr std::array<std::string_view, 23> kAssetScopeGlobs = {
    "**/*.[wW][aA][vV]",     "**/*.[mM][pP]3",         "**/*.[oO][gG][gG]",
    "**/*.[fF][lL][aA][cC]", "**/*.[mM]4[aA]",         "**/*.[aA][aA][cC]",
    "**/*.[aA][iI][fF]",     "**/*.[aA][iI][fF][fF]",  "**/*.[oO][pP][uU][sS]",
    "**/*.[wW][mM][aA]",     "**/*.[mM][pP]4",         "**/*.[mM][oO][vV]",
    "**/*.[mM]4[vV]",        "**/*.[wW][eE][bB][mM]",  "**/*.[jJ][pP][gG]",
    "**/*.[jJ][pP][eE][gG]", "**/*.[pP][nN][gG]",      "**/*.[wW][eE][bB][pP]",
    "**/*.[gG][iI][fF]",     "**/*.[bB][mM][pP]",      "**/*.[tT][tT][fF]",
    "**/*.[oO][tT][fF]",     "**/*.[wW][oO][fF][fF]2",
};

// Glob matching as the scope uses it: "*" within one path segment, "**"
// across segments, "[..]" a character class, "?" one character.
bool glob_match(std::string_view glob, std::string_view path);

// True when `path` (absolute) matches a scope glob.
bool asset_path_allowed(std::string_view path);

// The content type of a file served through the asset protocol.
std::string_view asset_content_type(const std::filesystem::path& path);

// "/__asset/" followed by the path, percent-encoded (what the page module's
// path-to-address conversion produces).
std::string asset_address(std::string_view absolute_path);

}  // namespace cv::webview
