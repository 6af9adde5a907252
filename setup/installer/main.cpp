#include "platform/known_folders.h"
#include "setup/installer/program.h"

int main(int argc, char** argv) {
    // Before any thread: every folder is then known by a whole path.
    cv::platform::anchor_relative_base_folders();
    return cv::setup::installer_main(argc, argv);
}
