#pragma once
// Installing a catalogue family for the current user and removing it again.
#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace cv::fonts {

// Fetches every file of the family (events "fonts-progress" {id, done,
// total}, and {…, end: true} after the second phase), places them in the
// user's font folder, registers them, records them in installed.json and
// hands them to a running Resolve. Answers {ok, files, resolve_running,
// resolve_live}. Errors: "no_font", "no_install", "busy", "no_dir",
// "no_files", "bad_url", a fetch code, or a file or registration error text.
Result<Json> install_font_family(const std::string& id);

// Takes a family this program installed off the system. Answers {ok,
// locked, resolve_running}; "not_mine" for a family it did not install.
Result<Json> remove_font_family(const std::string& id);

// The registry-style value name: face, style and the kind, adjacent spaces
// paired once ("Droid 1997 Regular (TrueType)").
std::string font_value_name(std::string_view face, std::string_view style,
                            std::string_view file_name);

// Resolve as the installation sees it; tests replace both.
struct ResolveHooks {
    std::function<bool()> running;
    std::function<Result<Json>(std::string_view task, Json args)> task;
};
void set_resolve_hooks_for_tests(ResolveHooks hooks);

}  // namespace cv::fonts
