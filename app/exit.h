#pragma once
// The one clean-up every orderly end of the program runs before the process
// goes away: from the event loop's exit, the tray's quit and the update
// hand-over: stops the download child, writes the footage index when it
// waits to be written, sends the quit analytics. Never ends the process itself. Safe from any
// thread, any number of times: the download child is stopped on every call, the analytics part runs
// on the first call only.
namespace cv::app {

void app_quit_ping();

// The process's end once its orderly steps are done: the file writes under
// way finish (a few seconds at most, later ones wait), standard streams are
// flushed, and the process ends at once. Its threads (the preview pass,
// scans, a listing or download under way) never meet the objects they use
// torn down, as they would after a return from main.
[[noreturn]] void end_process(int code);

// The tray's quit takes the program's templates out of DaVinci Resolve:
// what it placed in the folder "Corvanta Studio" of each template kind
// (effects, generators, titles); the user's presets there stay. Failures
// are ignored.
void remove_effect_templates();

}  // namespace cv::app
