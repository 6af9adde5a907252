#include "effects/templates.h"

#include <filesystem>
#include <mutex>

#include "resolve/folders.h"

namespace cv::effects {

void remove_effect_templates() {
    for (const char* kind : {"effects", "generators", "titles"}) {
        auto dir = resolve::templates_kind_dir(kind);
        if (!dir) continue;
        std::error_code ec;
        std::filesystem::remove_all(*dir, ec);  // failures are ignored
    }
}

void uninstall_effects_from_resolve() {
    static std::mutex removal;
    std::lock_guard lock(removal);
    remove_effect_templates();
}

}  // namespace cv::effects
