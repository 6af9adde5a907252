#include "commands/command_table.h"

namespace cv::cmd {

std::string args_error(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

}  // namespace cv::cmd
