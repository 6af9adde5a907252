#pragma once
// The install engine: stops a running copy of the program, unpacks the
// payload's program stream into the install folder beside the old files
// ("<name>.part"), renames each over its old file only once the whole stream
// has been checked, writes the uninstaller, makes the two desktop entries
// and registers the installation for the current user.
//
// On this system:
//   program file        <folder>/corvanta_studio (plus its modules beside it)
//   start-menu entry    $XDG_DATA_HOME/applications/com.dravell.corvantastudio.desktop
//   desktop link        <XDG_DESKTOP_DIR>/com.dravell.corvantastudio.desktop
//   icon                <folder>/corvanta_studio.png, a file of the stream
//   registry keys       the key file of platform/registry.h
//   "locked"            opening the program file for writing fails with
//                       ETXTBSY: a process runs it
//   taskkill /IM        every process running <folder>/corvanta_studio (found in
//                       /proc) is asked to quit in order (SIGTERM), waited for
//                       up to kQuitWait, then killed with what it started for "/T"
//
// Runs entirely on the caller's thread; starts no threads. Not guarded
// against two engines on one folder.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "setup/installer/payload.h"

namespace cv::setup {

namespace fs = std::filesystem;

inline constexpr const char* kAppKey = "Software\\dravell\\Corvanta Studio";
inline constexpr const char* kVendorKey = "Software\\dravell";
inline constexpr const char* kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvanta Studio";
inline constexpr const char* kDesktopEntryFile = "com.dravell.corvantastudio.desktop";
inline constexpr const char* kIconFile = "corvanta_studio.png";
inline constexpr const char* kProductUrl = "https://corvanta.studio";

inline constexpr const char* kNoAccessText = "Нет доступа к папке — выберите другую";
inline constexpr const char* kStillRunningText =
    "Corvanta Studio ещё работает — закройте её и попробуйте снова";
inline constexpr const char* kNoFolderText = "Не выбрана папка установки";
inline constexpr const char* kRelativeFolderText =
    "Укажите полный путь к папке — например, ~/Apps/Corvanta Studio";
// The folder to install into: "~" and "~/..." are under the home folder; any
// other path must be whole, or it would land under whatever folder the
// installer was started from.
Result<std::string> resolve_install_folder(const std::string& typed);
std::string damaged_installer_text(std::string_view why);

// Where the engine's payload comes from: the installer's own file unless a
// test put another in place.
Result<PayloadImage> installer_payload();
void set_payload_for_tests(std::optional<PayloadImage> image);
// Parses payload/info.json anew on every call.
Result<Payload> read_payload_info();

// Test seams: the file system's "locked" answer, the stop of running
// copies, and the pauses of the waits.
struct EngineHooks {
    std::function<bool(const fs::path& program)> is_locked;
    std::function<void(const fs::path& program, bool with_children)> stop_running;
    std::function<void(std::chrono::milliseconds)> sleep;
};
void set_engine_hooks_for_tests(EngineHooks hooks);  // empty members: the real ones

enum class Mode { install, update };

using ProgressFn = std::function<void(double fraction)>;

// Ends every running copy of `program`: asks it to quit in order (SIGTERM,
// as the tray's quit), waits up to kQuitWait for it to go, then kills what
// is left, with the processes it had started when `with_children`.
// `waiting` is told once, before the wait, when a copy runs.
inline constexpr std::chrono::milliseconds kQuitWait{10'000};
void stop_running_program(const fs::path& program, bool with_children,
                          const std::function<void()>& waiting = {});

// The folder is created when missing; an empty folder text is refused.
// `waiting`: a running copy is being asked to quit.
Status run_install(const std::string& folder, Mode mode, const ProgressFn& progress,
                   const std::function<void()>& waiting = {});

// The byte sink of the decoded stream: counts, throttles progress reports
// to one per 50 ms (0.04 + 0.86 x share of the total, at most 0.90).
struct ProgressWriter {
    ProgressWriter(uint64_t total_bytes, ProgressFn progress);
    void accepted(size_t n);

    uint64_t bytes = 0;
    double total = 1;
    std::chrono::steady_clock::time_point last_report;
    ProgressFn progress;
};

// Writes a desktop entry that starts `target` in `working_folder` (Exec
// quoted, Path, Icon) at `link`; nothing when the target does not exist.
// Failures are ignored.
void make_link(const fs::path& target, const fs::path& working_folder, const fs::path& link);
// The desktop entry's text.
std::string desktop_entry_text(const fs::path& target, const fs::path& working_folder);

// The start-menu entry and the desktop link; none when the folder is unknown.
std::optional<fs::path> start_menu_entry_path();
std::optional<fs::path> desktop_link_path();

struct InstalledState {
    std::optional<std::string> dir;      // registered and holding the program file
    std::optional<std::string> version;  // DisplayVersion
};
InstalledState read_installed();

// Same folder, component by component ("." and repeated separators don't count).
bool same_install_folder(const std::string& a, const std::string& b);

// LOCALAPPDATA's mapping joined with "Corvanta Studio"; empty when unknown.
std::string default_install_folder();

}  // namespace cv::setup
