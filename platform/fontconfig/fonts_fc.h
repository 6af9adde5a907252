#pragma once
// The table of the fontconfig module (libcv_fonts_fc.so), in this
// program's own types; only the module includes fontconfig's headers.
// Not thread-safe: platform/fonts_linux.cpp calls it under one lock.
#include <string>
#include <vector>

#include "platform/fonts.h"

namespace cv::platform {

struct FontconfigTable {
    bool (*add_app_font)(const char* path);  // FcConfigAppFontAddFile
    void (*reload)();                        // FcInitReinitialize
    bool (*up_to_date)();                    // FcConfigUptoDate
    void (*list_faces)(std::vector<FontFace>& out);
    void (*styles_of)(const char* family, std::vector<std::string>& out);
};

}  // namespace cv::platform

extern "C" const cv::platform::FontconfigTable* cv_fonts_fc();
