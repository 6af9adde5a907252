#pragma once
// The user's well-known folders, mapped to this platform. Every location can
// be pointed elsewhere through the environment (tests use a temporary HOME,
// XDG_* variables, or the Windows names APPDATA / LOCALAPPDATA / PROGRAMDATA).
// Nothing here creates a folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cv::platform {

// $XDG_CONFIG_HOME (absolute), else ~/.config.
std::optional<std::filesystem::path> xdg_config_home();
// $XDG_DATA_HOME (absolute), else ~/.local/share.
std::optional<std::filesystem::path> xdg_data_home();
// $XDG_CACHE_HOME (absolute), else ~/.cache.
std::optional<std::filesystem::path> xdg_cache_home();

// $APPDATA, else $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> roaming_app_data();
// $LOCALAPPDATA, else $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> local_app_data();
// $PROGRAMDATA, else a per-user stand-in (~/.local/share/ProgramData).
std::optional<std::filesystem::path> program_data();

// XDG user folders (~/.config/user-dirs.dirs), else ~/Documents and so on.
std::optional<std::filesystem::path> documents_dir();
std::optional<std::filesystem::path> pictures_dir();
std::optional<std::filesystem::path> desktop_dir();
std::optional<std::filesystem::path> downloads_dir();
std::optional<std::filesystem::path> music_dir();
std::optional<std::filesystem::path> videos_dir();

// $HOME (absolute), none when unset. The one reader of HOME: every other
// folder of the user's is built from it.
std::optional<std::filesystem::path> home_dir();
// The user's profile folder as the user's own paths spell it: $HOME as set
// (any text), else the account's home in the password database; none when
// neither says.
std::optional<std::string> profile_dir_text();
// $TMPDIR, else /tmp.
std::filesystem::path temp_dir();

// The variables every folder above is built from, in the order they are
// anchored.
inline constexpr const char* kBaseFolderVariables[] = {
    "HOME",          "APPDATA",        "LOCALAPPDATA",   "PROGRAMDATA",     "XDG_CONFIG_HOME",
    "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"};
// Makes each of those that is set to a relative folder absolute from the
// working folder, so a start with HOME=home gets its settings folder instead
// of none (and a later change of working folder moves nothing). Call at the
// start of main, before any thread. Answers the variables it changed.
std::vector<std::string> anchor_relative_base_folders();

}  // namespace cv::platform
