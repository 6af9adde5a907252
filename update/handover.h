#pragma once
// Handing over to the installer: the verified installer of the manifest's
// release started on its own (a new session, not waited for) in update mode
// with this program's folder, then the program ends 400 ms after its exit
// clean-up so the installer can replace it. After the restart the page asks
// once why the last update failed.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace cv::update {

struct HandoverHooks {
    std::function<void()> exit_cleanup;  // the program's orderly clean-up
    std::function<void()> end_process;   // ends the process with code 0
    // Starts the installer (argv[0] is its path); tests record instead.
    std::function<Status(const std::vector<std::string>& argv)> start_installer;
};
void set_handover_hooks(HandoverHooks hooks);

// The installer's command line for this program's folder.
std::vector<std::string> installer_argv(const std::string& setup, const std::string& folder,
                                        bool quiet);

// Fails with the manifest's, the download's or the start's error text, or
// "not_newer" when the manifest names no newer release; the program keeps
// running then. Once the installer runs the process ends on its own thread.
Status upd_install(bool quiet);

// The clean-up, 400 ms, then the end of the process.
void exit_after_update();

// The installer's error text once (the file is deleted), trimmed; none
// without one or when it is not UTF-8 (then it stays).
std::optional<std::string> upd_last_error();

}  // namespace cv::update
