#pragma once
// The desktop's drag and drop of one file out of the program (a sound onto
// the editor's timeline): the drag starts at the pointer while the left
// button is held, drops where it is released and is cancelled by Escape.
// The program fills the way in at start-up (the window module's drag where a
// display exists); tests put a stand-in there. Callers run it on a thread of
// their own: it blocks until the drag ends.
#include <functional>
#include <string>

namespace cv::platform {

struct FileDragOutcome {
    bool ran = false;      // a drag took place (false: no desktop drag here)
    bool dropped = false;  // a target took the file (copy or move)
};

// Who asks: the calling window's label, and the file's path.
using FileDragRunner =
    std::function<FileDragOutcome(const std::string& window, const std::string& path)>;

// Runs the drag through the installed runner; without one it does not run.
FileDragOutcome run_file_drag(const std::string& window, const std::string& path);
// Installs the runner (none: no desktop drag). Any thread.
void set_file_drag_runner(FileDragRunner runner);

}  // namespace cv::platform
