// Commands of the link downloader.
#include "commands/args.h"
#include "commands/groups.h"
#include "linkdl/commands.h"
#include "linkdl/probe.h"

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
    };
}

}  // namespace cv::cmd
