#pragma once
// The own engine's editor mode: "editor <job> <edit> <styles> <media>".
// Serves the project's phrases on 127.0.0.1 (/api/state, /api/status,
// /api/preview, /api/apply), announces "PORT <n>", and applies edited
// phrases: job.json, resp.txt and subs.srt take the new text, then
// `redraw` draws the look again; edit/status.json says "render", then
// "done" or "error".
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace cv::subs::engine {

// Draws the project's look again from job/job.json; empty on success, else
// the error text.
using Redraw = std::function<std::string(const std::filesystem::path& project_dir)>;

// Runs until the program is ended (the editor's owner stops it).
int run_editor(const std::vector<std::string>& args, const Redraw& redraw);

}  // namespace cv::subs::engine
