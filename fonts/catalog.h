#pragma once
// The font catalogue: the copy carried in the program, the one downloaded
// from the web service (catalog.json in the fonts folder), the rule that
// picks the one in force, and the fonts subsystem's folders and JSON files.
// The fonts files are untyped JSON whose objects keep their key order, so
// keys this version does not know survive a load and a save.
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "core/json.h"

namespace cv::fonts {

namespace fs = std::filesystem;

// <data root>/fonts and <data root>/fonts_cache; none without a data root.
std::optional<fs::path> fonts_dir();
std::optional<fs::path> fonts_cache_dir();

// Indented JSON (two spaces) written through "<name>.tmp" and a rename,
// missing folders created. A failed write leaves the previous file; the
// answer says whether the file was replaced. Callers serialise writers of
// one file.
bool write_json_pretty(const fs::path& path, const Json& value);
// The whole file as JSON; null when it cannot be read or parsed. A file that
// exists but does not parse is kept aside before a later write replaces it
// when `keep_bad` is set (files the user's choices live in).
Json read_json_file(const fs::path& path, bool keep_bad = false);

std::string_view builtin_catalog_text();

// The catalogue in force: catalog.json when it is an object with a
// non-empty `families` and newer than the built-in copy, else the built-in
// copy. Parsed once and shared read-only; from any thread.
std::shared_ptr<const Json> fonts_catalog_in_force();
// Forgets the catalogue in force, so the next call reads catalog.json again.
void drop_catalog_cache();

// a is newer than b by their `v`: numbers as numbers, texts byte-wise; a
// missing `v` in a is never newer, in b always older; other pairs: false.
bool newer_catalog(const Json& a, const Json& b);

// A copy of the first family whose `id` is exactly `id`.
std::optional<Json> find_catalog_family(std::string_view id);

// The reply of fonts_catalog: the catalogue in force with `from` "site"
// (a downloaded catalogue newer than the built-in one) or "builtin".
Json fonts_catalog();

// The text at `key` of an object, or "" (a missing key or another type).
std::string text_at(const Json& object, std::string_view key);

}  // namespace cv::fonts
