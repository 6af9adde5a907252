#pragma once
// The installer program around the engine: its entry (install mode with a
// window, or update mode without one), the page's commands and the
// window requests of its frame, the worker that runs an installation and
// the update mode's pass.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app_info.h"
#include "core/json.h"
#include "core/result.h"

namespace cv::setup {

inline constexpr const char* kSetupIdentifier = kSetupAppIdentifier;
inline constexpr const char* kSetupProductName = "Corvanta Studio Setup";
inline constexpr const char* kSetupVersion = "1.0.0";
inline constexpr const char* kPickDirTitle = "Куда установить Corvanta Studio";

int installer_main(int argc, char** argv);

// ---- install mode's commands ---------------------------------------------

// {version, dir, installed}.
Json info_reply();

// Where the folder dialog starts: the parent of `current`, none without one.
std::optional<std::string> pick_dir_start(const std::string& current);
// The answer for a chosen folder: it when its last component is exactly
// "Corvanta Studio", else it joined with "Corvanta Studio".
std::string pick_dir_answer(const std::string& chosen);
// The page dialog's typed folder, whole ("~/..." or "/..."; "relative"
// otherwise): a folder that is there answers as pick_dir_answer; a new one
// is the install folder itself once the nearest folder that is there is
// writable ("denied" otherwise). "empty", "not_folder", "missing".
Result<std::string> check_install_path(const std::string& typed);

using Responder = std::function<void(Result<Json>)>;
// The installer's command table: info, ready, pick_dir, install, launch and
// the frame's "__window" requests (minimize, close, start_dragging).
void dispatch_setup_command(const std::string& name, const Json& args, Responder respond);
const std::vector<std::string>& setup_command_names();

// Runs the engine in install mode on a thread of its own; "setup-progress"
// and "setup-done" go to the window.
// A second call while one runs is dropped.
void start_install_worker(const std::string& folder);
bool installation_running();

// Starts the program file of `folder` in that folder, not waited for; a
// failure is ignored. The started process, when one was.
std::optional<pid_t> start_program(const std::string& folder, bool autostart);
inline constexpr const char* kNoProgramPageText =
    "Studio не открылась — запустите её из меню приложений";
// The address of the running program's page, from the webview.json of its
// page server, once a living program wrote it: up to `patience`, or until
// `child` (the program just started) ends.
Result<std::string> wait_program_page(
    std::optional<pid_t> child, std::chrono::milliseconds patience = std::chrono::seconds(60));
// A test seam for start_program: receives the program and its arguments.
void set_program_starter_for_tests(
    std::function<void(const std::string& program, const std::vector<std::string>& args)> fn);

// ---- update mode ---------------------------------------------------------

struct UpdateOptions {
    bool update = false;
    std::optional<std::string> dir;  // after the first "--dir", when one follows
    bool quiet = false;
};
UpdateOptions parse_update_options(const std::vector<std::string>& args);

// The error file: "CorvantaStudioUpdate/error.txt" in the temporary folder.
std::string update_error_file();

// Runs the engine over `folder`, writes its failure to the error file,
// starts the program again (with --autostart when quiet); 0 or 1.
int run_update(const std::string& folder, bool quiet);

// The whole update branch: 2 when no folder is given or registered.
int update_main(const std::vector<std::string>& args);

}  // namespace cv::setup
