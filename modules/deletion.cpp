#include "modules/deletion.h"

#include <algorithm>
#include <system_error>

#include "core/folders.h"
#include "core/log.h"
#include "modules/download.h"
#include "modules/locations.h"
#include "modules/musicgen_client.h"
#include "modules/state.h"

namespace cv::modules {

uint64_t delete_module_files(const fs::path& data_root, std::string_view id,
                             const std::vector<ModuleFileEntry>& entries) {
    uint64_t freed = 0;
    std::error_code ec;
    if (!musicgen_dev_env()) {
        auto names = module_extract_folders(entries, id);
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        const fs::path root = musicgen_root(data_root);
        for (const auto& name : names) {
            if (!is_valid_file_name(name) || name == "dl" || name == "checkpoints") continue;
            const fs::path folder = root / name;
            uint64_t size = path_size(folder);
            fs::remove_all(folder, ec);
            if (!ec) freed += size;
        }
    }
    for (const auto& e : entries) {
        if (e.group != id || e.extract) continue;
        const fs::path path = musicgen_module_path(data_root, e.target);
        auto st = fs::status(path, ec);
        if (!ec && st.type() == fs::file_type::regular) {
            auto size = fs::file_size(path, ec);
            if (::unlink(path.c_str()) == 0 && size != static_cast<uintmax_t>(-1)) freed += size;
        }
        // Emptied model folders go, "checkpoints" itself stays.
        for (fs::path dir = path.parent_path(); !dir.empty() && dir.has_filename();
             dir = dir.parent_path()) {
            if (dir.filename() == "checkpoints") break;
            if (::rmdir(dir.c_str()) != 0) break;
        }
    }
    return freed;
}

Result<uint64_t> delete_generation_tiers(std::string_view id) {
    auto root = studio_data_dir();
    if (!root) return fail("disk");
    auto list = read_modules_list(*root, module_base());
    auto first = tier_index(id);
    if (!first) return fail("id");
    std::vector<std::string> tiers;
    for (size_t i = *first; i < kTierOrder.size(); ++i) tiers.emplace_back(kTierOrder[i]);
    {
        auto s = lock_modules_state();
        // Only a download blocks. An unpacking tier is deleted all the same:
        // the worker sees the tier is no longer wanted before its next
        // archive member and undoes what it wrote.
        for (const auto& r : s->mods) {
            if (std::find(tiers.begin(), tiers.end(), r.id) != tiers.end() && r.status == "load")
                return fail("busy");
        }
    }
    stop_musicgen_service();
    uint64_t freed = 0;
    for (const auto& t : tiers) {
        delete_module_parts(*root, t, list.entries);
        freed += delete_module_files(*root, t, list.entries);
    }
    refresh_module_rows(*root, list.entries, tiers);
    emit_modules_progress(true);
    app_logf("modules: удалена модель {} ({} МБ)", id, freed / 1048576);
    return freed;
}

}  // namespace cv::modules
