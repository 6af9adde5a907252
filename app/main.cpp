#include "app/exit.h"
#include "app/startup.h"
#include "platform/known_folders.h"

int main(int argc, char** argv) {
    // Before any thread: every folder is then known by a whole path.
    cv::platform::anchor_relative_base_folders();
    cv::app::end_process(cv::app::app_main(argc, argv));
}
