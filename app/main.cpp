#include "app/startup.h"

int main(int argc, char** argv) {
    return cv::app::app_main(argc, argv);
}
