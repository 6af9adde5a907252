#include "commands/groups.h"

namespace cv::cmd {

namespace {
std::vector<Row> build_table() {
    std::vector<Row> rows;
    auto add = [&rows](std::vector<Row> group) {
        for (auto& r : group) rows.push_back(std::move(r));
    };
    add(resolve_commands());
    add(modules_commands());
    add(settings_commands());
    add(desktop_commands());
    add(lib_store_commands());
    add(resolve_effects_commands());
    add(account_commands());
    add(telemetry_commands());
    add(window_commands());
    add(hotkey_commands());
    add(app_commands());
    add(footage_commands());
    add(previews_commands());
    add(linkdl_commands());
    add(fonts_commands());
    add(color_commands());
    add(sfx_commands());
    add(subs_commands());
    add(effects_commands());
    add(emoji_commands());
    add(update_commands());
    add(inbox_commands());
    add(music_commands());
    add(cloud_commands());
    add(aisearch_commands());
    add(cutout_commands());
    add(people_commands());
    return rows;
}
}  // namespace

const std::vector<Row>& all_command_rows() {
    static const std::vector<Row> rows = build_table();
    return rows;
}

}  // namespace cv::cmd
