#pragma once
// What the program installed (installed.json), the fonts state the screen
// reads, favourites, and the lock that serialises every change to
// installed.json and favs.json.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv::fonts {

namespace fs = std::filesystem;

// Held by every read-modify-write of installed.json and favs.json. Taken
// before the catalogue's own lock, never after it.
std::mutex& fonts_lock();

// <data root>/fonts/installed.json; none without a data root.
std::optional<fs::path> installed_fonts_path();
// The object of installed.json; empty when missing, unreadable or not an
// object (an unreadable file is kept aside before the next save).
Json load_installed_fonts();
void save_installed_fonts(const Json& installed);

// The store of font values (value name -> file path) that stands in for
// the per-user Fonts key: <data root>/fonts/font_values.tsv.
std::optional<fs::path> font_values_path();

// Lower case, only letters, digits, spaces and "&" kept.
std::string family_key(std::string_view name);
// Face names in one registry-style value name: the text before " (",
// split at " & ", each part trimmed.
std::vector<std::string> face_names_of_value(std::string_view value_name);
// Adds the family keys of a face name: the key itself and every cut of it
// whose rest is style words and numbers ("arial bold italic" adds "arial",
// "arial bold", "arial bold italic").
void add_family_keys(std::string_view face_name, std::unordered_set<std::string>& keys);

// Removes `key`, moving the object's last entry into its place.
bool swap_remove(Json& object, std::string_view key);

// `path`'s folder is exactly `folder` (component by component).
bool directly_in(const fs::path& path, const fs::path& folder);

// Deletes one installed font file; tests replace it to play a file that is
// held open. Answers whether the file is gone.
using DeleteFile = std::function<bool(const fs::path&)>;
void set_delete_file_for_tests(DeleteFile fn);
bool delete_font_file(const fs::path& path);

// The reply of fonts_state: {installed, system, favs, dir}; retries the
// pending deletions first. Under fonts_lock.
Json scan_fonts_state();

// Marks (`on`) or unmarks a catalogue family; answers the new list, or
// "no_dir" without a data root.
Result<Json> fonts_fav(const std::string& id, bool on);

}  // namespace cv::fonts
