// The footage library: sources, items, state, rescans, exclusions, the front
// end's data value and the whole-computer search. All run as tasks.
#include "commands/args.h"
#include "commands/groups.h"
#include "footage/find.h"
#include "footage/library.h"

namespace cv::cmd {

namespace {

struct AddSourceArgs {
    PathText path;
    std::optional<PathList> exclude;
};
inline auto json_record(AddSourceArgs*) {
    using namespace json;
    return record<AddSourceArgs>("AddSourceArgs", field("path", &AddSourceArgs::path, required),
                                 field("exclude", &AddSourceArgs::exclude));
}

struct SetExcludeArgs {
    PathText path;
    PathList exclude;
};
inline auto json_record(SetExcludeArgs*) {
    using namespace json;
    return record<SetExcludeArgs>("SetExcludeArgs", field("path", &SetExcludeArgs::path, required),
                                  field("exclude", &SetExcludeArgs::exclude, required));
}

}  // namespace

std::vector<Row> footage_commands() {
    using namespace footage;
    return {
        row("footage_items", Kind::async, [] { return list_items_reply(); }),
        row("footage_state", Kind::async, [] { return current_state(); }),
        row("footage_rescan", Kind::async, [] { rescan_all(); }),
        row<AddSourceArgs>("footage_add_source", Kind::async,
                           [](const AddSourceArgs& a) { return add_source(a.path, a.exclude); }),
        row<PathArgs>("footage_remove_source", Kind::async,
                      [](const PathArgs& a) { return remove_source(a.value); }),
        row<SetExcludeArgs>("footage_set_exclude", Kind::async,
                            [](const SetExcludeArgs& a) { return set_exclude(a.path, a.exclude); }),
        row<PathArgs>("footage_get_exclude", Kind::async,
                      [](const PathArgs& a) { return get_exclude(a.value); }),
        row<One<"data", Json>>("footage_data_set", Kind::async,
                               [](const auto& a) { return set_data(a.value); }),
        row("footage_data_get", Kind::async, [] { return get_data(); }),
        row("footage_find", Kind::async, [] { return footage_find(); }),
        row("footage_find_stop", Kind::async, [] { footage_find_stop(); }),
    };
}

}  // namespace cv::cmd
