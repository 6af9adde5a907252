#include "linkdl/commands.h"

#include "core/folders.h"
#include "core/log.h"
#include "core/text.h"
#include "linkdl/errors.h"
#include "linkdl/state.h"
#include "platform/user_paths.h"

namespace cv::linkdl {

LinkStateReply linkdl_state() {
    link_downloader_state();
    return link_tools_status();
}

Result<LinkStateReply> linkdl_set_dir(const std::string& path) {
    link_downloader_state();
    std::string folder(trim_space(platform::native_separators(path)));
    if (folder.empty() || !platform::is_absolute_user_folder(folder)) return fail("bad_path");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) return fail("bad_path");
    set_link_download_dir(path_to_string(fs::path(folder)));
    app_log("linkdl: папка сохранения изменена");
    return link_tools_status();
}

Result<LinkStateReply> linkdl_tools_update() {
    link_downloader_state();
    if (link_tools_ready()) {
        update_ytdlp(true);
    } else if (auto r = install_link_tools(); !r) {
        // The installer's own words are in the log; the page gets the kind.
        return fail(link_error_reply(LinkError{"no_tools", ""}));
    }
    return link_tools_status();
}

}  // namespace cv::linkdl
