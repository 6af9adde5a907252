#include "cloud/switches.h"

#include "cloud/download.h"
#include "cloud/manifest.h"
#include "cloud/mirror_dirs.h"
#include "core/config.h"
#include "core/files.h"

namespace cv {

CloudLibState get_sfx_cloud_lib(const std::optional<std::string>& section) {
    const CloudKind kind = cloud_kind_of(section);
    const auto config = load_config();
    CloudLibState s;
    s.enabled = kind == CloudKind::sfx ? config.sfx_cloud_sfx : config.sfx_cloud_lib;
    auto root = kind == CloudKind::sfx ? cloud_sfx_dir() : cloud_lib_dir();
    if (!root) return s;
    if (auto text = read_file(*root / manifest_file_name(kind)))
        s.count = count_manifest_rows(*text, kind);
    return s;
}

Status set_sfx_cloud_lib(bool enabled, const std::optional<std::string>& section) {
    const bool sounds = cloud_kind_of(section) == CloudKind::sfx;
    update_config([&](Config& c) { (sounds ? c.sfx_cloud_sfx : c.sfx_cloud_lib) = enabled; });
    // The store logs a failed save and goes on; the switch must not look set.
    const auto now = load_config();
    if ((sounds ? now.sfx_cloud_sfx : now.sfx_cloud_lib) != enabled)
        return fail("не удалось сохранить настройку");
    return {};
}

}  // namespace cv
