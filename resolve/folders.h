#pragma once
// Where DaVinci Resolve keeps what the program writes into it, whether it is
// installed and whether it runs. DaVinci Resolve for Linux layout:
//   user folder     $CV_RESOLVE_USER_DIR, else ~/.local/share/DaVinciResolve
//   installation    $CV_RESOLVE_INSTALL_DIR, else $RESOLVE_INSTALL_DIR, else
//                   /opt/resolve
//   its process     that installation's bin/<$CV_RESOLVE_EXE_NAME, else
//                   "resolve">: a program of that name elsewhere is not Resolve
// Nothing here keeps state: every call reads the environment, config and
// disk anew; none takes a lock.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv::resolve {

namespace fs = std::filesystem;

inline constexpr const char* kNoResolveFolder = "нет папки DaVinci Resolve";

std::optional<fs::path> resolve_user_dir();     // presence folder
std::optional<fs::path> resolve_install_dir();  // where Resolve's programs lie
std::optional<fs::path> fusion_dir();           // user folder + Fusion
// fusion_dir + Scripts/Utility/Corvanta: bridge.lua and its channel files.
Result<fs::path> bridge_dir();
std::optional<fs::path> old_bridge_dir();        // fusion_dir + Scripts/Utility/CorvantaBridge_Old
std::optional<fs::path> fusion_templates_dir();  // fusion_dir + Templates (config not consulted)
// The config's resolve_templates_path when set, else fusion_dir + Templates.
std::optional<fs::path> templates_root_dir();
// templates_root_dir + Edit + Titles|Generators|Effects + Corvanta Studio.
std::optional<fs::path> templates_kind_dir(std::string_view kind);
std::optional<fs::path>
wi_plugin_dir();  // install dir + Workflow Integration Plugins/com.corvanta.studio
std::optional<fs::path> wi_plugins_list_path();  // user folder + Preferences/.wipluginslist.conf

bool is_davinci_present();

// The file name of Resolve's executable ("resolve", or $CV_RESOLVE_EXE_NAME).
std::string resolve_exe_name();

// Resolve's executable in its installation (whether or not it exists).
fs::path resolve_executable();

struct ResolveProcess {
    fs::path exe;
    int64_t start_time = 0;  // Unix seconds
    int pid = -1;
};
// The first running process whose executable is Resolve's (above).
std::optional<ResolveProcess> find_resolve_process();
// Resolve's script host beside its executable: bin/fuscript,
// ../libs/Fusion/fuscript, ../Libraries/Fusion/fuscript.
std::optional<fs::path> fuscript_candidates(const fs::path& resolve_exe);

// Whether Resolve runs; unknown when the process list cannot be read.
enum class ResolveState { running, not_running, unknown };
ResolveState resolve_state();
// True only when it is known to run (unknown shows as not running).
bool resolve_running();

// Tests stand in for the process list (nullptr: the real one).
using ResolveProcessFinder = Result<std::optional<fs::path>> (*)(const fs::path& exe);
void set_resolve_process_finder_for_tests(ResolveProcessFinder finder);

// Writes a file into Resolve's folders only when its bytes change (core's
// write_if_changed); when that fails, writes it directly; when that fails
// too, logs "davinci: не записать <path>: <error>". Never fails its caller.
void place_file(const fs::path& target, std::string_view bytes);
// place_file for a file in Resolve's Fusion folders, which the user uses
// too: the file is kept on the record of the program's files
// (core/owned_files.h), which the uninstaller goes by.
void place_fusion_file(const fs::path& target, std::string_view bytes);

// A task argument made safe for one line of a task file: tab -> space,
// CR removed, LF -> backslash + "n". Empty unless args[key] is a string.
std::string task_line_value(const Json& args, std::string_view key);

// Removes a folder tree or a file, adding 1 to `counter` on success; logs a
// failure and goes on. Nothing there: nothing happens.
void remove_dir_counted(int32_t& counter, const fs::path& path);

// The folder inside each kind folder of templates_kind_dir that holds the
// presets the user saved into DaVinci: theirs, never the program's.
inline constexpr const char* kUserPresetsFolder = "User Presets";
// Removes what the program placed in one kind folder ("Corvanta Studio"),
// each entry counted as remove_dir_counted does; kUserPresetsFolder stays,
// and so does the kind folder while it holds it.
void remove_program_templates(int32_t& counter, const fs::path& kind_dir);

// Effect ids held by a folder of ".setting" files (exact case, every
// trailing ".setting" removed), in listing order.
std::vector<std::string> scan_setting_files(const fs::path& folder);
// The ".drfx" packages of a folder (any case), names as on disk.
std::vector<std::string> scan_drfx_files(const fs::path& folder);

}  // namespace cv::resolve
