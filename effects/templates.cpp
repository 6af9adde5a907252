#include "effects/templates.h"

#include <filesystem>
#include <mutex>

#include "resolve/folders.h"

namespace cv::effects {

void remove_effect_templates() {
    int32_t removed = 0;  // failures are logged and otherwise ignored
    for (const char* kind : {"effects", "generators", "titles"}) {
        if (auto dir = resolve::templates_kind_dir(kind))
            resolve::remove_program_templates(removed, *dir);
    }
}

void uninstall_effects_from_resolve() {
    static std::mutex removal;
    std::lock_guard lock(removal);
    remove_effect_templates();
}

}  // namespace cv::effects
