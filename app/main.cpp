#include "app/exit.h"
#include "app/startup.h"

int main(int argc, char** argv) {
    cv::app::end_process(cv::app::app_main(argc, argv));
}
