#include "setup/installer/program.h"

int main(int argc, char** argv) {
    return cv::setup::installer_main(argc, argv);
}
