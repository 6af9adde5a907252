#pragma once
// Subtitle and music projects: one folder per project inside the projects
// folder (exports_root()/Люмбрук), its record project.json, and the few
// operations through which everything else reaches a project. Any thread.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/json_member.h"
#include "core/result.h"

namespace cv::subs {

namespace fs = std::filesystem;

// exports_root()/Люмбрук; nothing creates it ahead of time.
fs::path projects_dir();

// The project's folder: "bad_id" for an id is_valid_file_name refuses,
// "gone" when its project.json is not a regular file.
Result<fs::path> project_dir(std::string_view id);

// project.json as stored (any JSON type), or an empty object when it is
// missing, unreadable or not JSON.
Json read_project_json(const fs::path& dir);

// Any JSON file; null when missing, unreadable or not JSON.
Json read_json_file(const fs::path& path);

// Pretty form of project.json: two spaces, ": ", non-ASCII as is, no final
// newline.
std::string project_json_text(const Json& value);

// Writes the record through project.json.tmp and a rename, under the
// project's own lock; failures are not reported.
void write_project_json(const fs::path& dir, const Json& value);

// Read-modify-write of the record under the project's lock, so two writers
// never lose each other's keys. `change` gets the stored object (an empty
// one when there is none). A record that is present but unreadable or not an
// object is kept aside as project.json.bad before the new one is written.
void update_project_json(const fs::path& dir, const std::function<void(Json&)>& change);

// Removes a key: the last key moves into its place (the record's key order
// rule); absent keys change nothing.
void remove_key(Json& object, std::string_view key);

// Removes phrases_ok (the timeline was cut again); writes even when absent.
void clear_phrases_ok(const fs::path& dir);

// A Resolve project or timeline name made usable inside an id.
std::string sanitize_name_part(std::string_view text);

// The id of the project that covers one Resolve timeline.
std::string timeline_project_id(std::string_view project_name, std::string_view timeline_name);

// Typed reads of a record's keys: a missing key or another type gives the
// default.
std::string text_key(const Json& object, std::string_view key);
bool has_key(const Json& object, std::string_view key);
using json::member;
// A number (integer or float) or `when_missing`.
double number_key(const Json& object, std::string_view key, double when_missing = 0);

}  // namespace cv::subs
