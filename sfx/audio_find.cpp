#include "sfx/audio_find.h"

namespace cv::sfx {

std::atomic<bool>& audio_find_stop_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

}  // namespace cv::sfx
