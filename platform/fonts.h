#pragma once
// Per-user fonts: the user's font folder, registering a font file so that
// this process and other programs see it, the faces the system knows, and a
// small store of font values (the stand-in for the per-user Fonts key of the
// registry: value name -> file path).
//
// Linux: the folder is $XDG_DATA_HOME/fonts (else ~/.local/share/fonts), the
// one fontconfig reads per user; fontconfig answers the lists and takes
// files for this process (FcConfigAppFontAddFile); `fc-cache` on the folder
// is the font-change broadcast that other programs pick up. fontconfig and
// FreeType are a module loaded at the first call (libcv_fonts_fc.so), so a
// start that never touches fonts never loads them.
//
// Every function is safe from any thread.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace cv::platform {

// $XDG_DATA_HOME/fonts when that is absolute, else $HOME/.local/share/fonts;
// none without either. Not created here.
std::optional<std::filesystem::path> user_fonts_dir();

// The file's fonts become usable by this process at once. False when the
// font library cannot load or does not take the file.
bool add_process_font(const std::filesystem::path& file);
// Forgets fonts added to this process and reads the system's fonts afresh
// (after files were removed).
void reload_fonts();
// Tells other programs that the fonts of `folder` changed: rebuilds its
// font cache (fc-cache), waiting at most `timeout`. Failures are ignored,
// as a broadcast's would be.
void broadcast_font_change(const std::filesystem::path& folder, std::chrono::milliseconds timeout);

struct FontFace {
    std::string family;  // one name of the family (a font may carry several)
    std::string style;   // its style name as the font gives it ("Bold Italic")
};
// Every face of every font the system knows, one entry per family name of
// each font. Empty when the font library cannot load.
std::vector<FontFace> list_font_faces();
// Style names of the faces whose family is `family` (exact name).
std::vector<std::string> font_styles_of(const std::string& family);
// Rises whenever the fonts this process sees may have changed (a font
// added, a reload, or the font library noticing changed folders), so a
// caller can keep an answer in memory until it moves.
uint64_t fonts_generation();

// ---- the font value store ----
// One file of lines "name<TAB>data". Names are unique; a name or data with
// a tab, CR or LF is refused, as a value the registry cannot hold.

using FontValues = std::vector<std::pair<std::string, std::string>>;
// In the file's order; empty when the file is missing or unreadable.
FontValues read_font_values(const std::filesystem::path& store);
// Sets one value (a new name goes last), written through a temporary file.
// Errors: the system's text.
Status set_font_value(const std::filesystem::path& store, const std::string& name,
                      const std::string& data);
// Removes one value; a missing value is an error ("нет такого значения").
Status delete_font_value(const std::filesystem::path& store, const std::string& name);

}  // namespace cv::platform
