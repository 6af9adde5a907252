// The web view's GTK module file, carried inside the installer: a downloaded
// installer has no module files beside it, and linking GTK and WebKitGTK in
// would make every start (an update's too) load them.
#include "setup/installer/carried_gtk.h"

asm(".pushsection .rodata\n"
    ".balign 64\n"
    ".hidden cv_setup_gtk_module_begin\n"
    "cv_setup_gtk_module_begin:\n"
    ".incbin \"" CV_SETUP_GTK_MODULE
    "\"\n"
    ".hidden cv_setup_gtk_module_end\n"
    "cv_setup_gtk_module_end:\n"
    ".popsection\n");

extern "C" const char cv_setup_gtk_module_begin[];
extern "C" const char cv_setup_gtk_module_end[];

namespace cv::setup {

std::string_view carried_gtk_module() {
    return {cv_setup_gtk_module_begin,
            static_cast<size_t>(cv_setup_gtk_module_end - cv_setup_gtk_module_begin)};
}

}  // namespace cv::setup
