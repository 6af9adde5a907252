#include "commands/command_table.h"

#include <cmath>

namespace cv::cmd {

std::string args_error(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

Json reply_number(double value) {
    return std::isfinite(value) ? Json(value) : Json(nullptr);
}
Json reply_number(float value) {
    return std::isfinite(value) ? Json(json::widen_f32(value)) : Json(nullptr);
}

}  // namespace cv::cmd
