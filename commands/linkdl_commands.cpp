// Commands of the link downloader.
#include "commands/args.h"
#include "commands/groups.h"
#include "linkdl/commands.h"
#include "linkdl/preview.h"
#include "linkdl/probe.h"
#include "linkdl/storyboard.h"

namespace cv::cmd {

std::vector<Row> linkdl_commands() {
    return {
        row("linkdl_state", Kind::async, &linkdl::linkdl_state),
        row<PathArgs>("linkdl_set_dir", Kind::async,
                      [](const PathArgs& a) { return linkdl::linkdl_set_dir(a.value); }),
        row("linkdl_tools_update", Kind::async, &linkdl::linkdl_tools_update),
        row<One<"url", std::string>>(
            "linkdl_probe", Kind::async,
            [](const One<"url", std::string>& a) { return linkdl::linkdl_probe(a.value); }),
        row<One<"key", std::string>>(
            "linkdl_storyboard", Kind::async,
            [](const One<"key", std::string>& a) { return linkdl::linkdl_storyboard(a.value); }),
        row<One<"key", std::string>>(
            "linkdl_preview", Kind::async,
            [](const One<"key", std::string>& a) { return linkdl::linkdl_preview(a.value); }),
    };
}

}  // namespace cv::cmd
