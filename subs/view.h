#pragma once
// What the front end receives for a project: project.json merged with the
// facts of its folder (outputs, media length) and of the queue (running).
// Both only read.
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"

namespace cv::subs {

namespace fs = std::filesystem;

// The SubsProject object, keys in their fixed order; never fails.
Json build_project_view(const std::string& id, const fs::path& dir);

// Every listed project of the projects folder, in the file system's order:
// folders with a project.json whose name is a valid id.
std::vector<Json> list_projects();

}  // namespace cv::subs
