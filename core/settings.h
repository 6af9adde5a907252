#pragma once
// The settings operations behind the settings commands. Getters read a fresh
// Config (load_config); setters change it through update_config, which
// holds the config lock from load to save. Only set_ui_flag and add_split_path refuse input; a
// failed save is logged by the config store and the setter answers it, so the
// page never shows as kept what was not.
//
// The main window and the tray belong to the window code, which installs the
// hooks below at start-up; until then set_ui_zoom only stores the zoom and
// set_tray_lang only starts the name restore.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace cv {

// ---- plain settings -------------------------------------------------------

// Flags live in config.json, which every getter reads whole: keys are short
// names, and there are at most so many of them.
inline constexpr size_t kMaxUiFlagKeyBytes = 256;
inline constexpr size_t kMaxUiFlags = 1000;
bool get_ui_flag(const std::string& key);
// Fails (nothing stored) for a key that is empty or longer than the limit, or
// a new key past the count limit.
Status set_ui_flag(const std::string& key, bool value);

double get_ui_zoom();
// Stores the sanitised, rounded zoom, applies it to the main window, answers it.
double set_ui_zoom(double zoom);

bool get_ai_enabled();
Status set_ai_enabled(bool enabled);
bool get_onboarding_done();
Status set_onboarding_done(bool done);
float get_delay();
Status set_delay(float value);

// The exports folder as text (export_dir).
std::string get_export_path();
// Stores the folder unchanged once it is an absolute path of a folder that
// exists or has just been made (so the success the page shows is true); an
// empty or blank text returns the setting to unset (the default exports
// folder) instead of naming the current folder. Fails with the user's text
// and changes nothing otherwise.
Status set_export_path(const std::string& path);

// Library folders one list keeps: more than any library has.
inline constexpr size_t kMaxLibraryFolders = 1000;
// Marks a folder as holding both sounds and music: appended to sfx_paths,
// music_paths and split_paths, each unless it already holds exactly that text.
// Fails (nothing stored) for an empty path, one longer than a path can be,
// or a new folder past the count bound.
Status add_split_path(const std::string& path);
std::vector<std::string> get_split_paths();

// The stored templates folder, else Resolve's user Fusion templates folder
// (from the source below; empty text without one).
std::string get_resolve_templates_path_config();
// Empty text clears the setting; any other text is stored unchanged.
Status set_resolve_templates_path(const std::string& path);

// Retitles the tray's three items ("en" exactly: English, else Russian) and,
// on the first call of the process, starts the cloud-library name restore.
void set_tray_lang(const std::string& lang);

// Forgets the account (user_email, nickname, license_token) and deletes the
// effects cache.
void logout();

// ---- pure rules (exposed for tests and the window code) -------------------

// Non-finite -> 1.0, else clamped to 0.7 ... 1.5.
double sanitize_zoom(double zoom);
// sanitize_zoom, then rounded to two decimals (halves away from zero).
double round_zoom(double zoom);

struct MonitorInfo {
    double width_px = 0;  // full size in physical pixels
    double height_px = 0;
    double scale = 1.0;  // scale factor
};
struct LogicalSize {
    double width = 0;
    double height = 0;
};
// The main window's minimum size at `zoom`, kept 40 logical pixels inside the
// monitor when it is known.
LogicalSize min_window_size(double zoom, const std::optional<MonitorInfo>& monitor);

struct TrayLabel {
    std::string_view id;
    std::string_view label;
};
// The three tray items in order with their labels for `lang`.
std::vector<TrayLabel> tray_labels(std::string_view lang);

// ---- seams installed by the window code -----------------------------------
// The hooks are called on the thread that runs the command (the page
// server's command thread, not the window event loop): they post their
// change to the event loop and must not wait for anything that loop does
// while it may itself be waiting on a command.

struct MainWindowHooks {
    // False when the window "main" does not exist (nothing else is called).
    std::function<bool()> exists;
    std::function<void(double zoom)> set_zoom;
    // The monitor the window is on; none when it cannot be determined.
    std::function<std::optional<MonitorInfo>()> current_monitor;
    // Logical minimum size; the window grows to it when smaller.
    std::function<void(LogicalSize)> set_min_size;
};
void set_main_window_hooks(MainWindowHooks hooks);

// Sets the text of a tray menu item by its identifier (failures ignored).
using TrayTitleHook = std::function<void(std::string_view id, std::string_view label)>;
void set_tray_title_hook(TrayTitleHook hook);

// Resolve's own templates folder, which the Resolve bridge knows; none when
// Resolve's user folder cannot be determined. Filled by the program at start.
void set_resolve_templates_source(std::function<std::optional<std::string>()> source);

// The cloud library's name restore, run once per process on a thread of its
// own by the first set_tray_lang.
void set_cloud_name_restore(std::function<void()> restore);

}  // namespace cv
