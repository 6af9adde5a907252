#include "modules/placement.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/folders.h"
#include "modules/helper.h"
#include "modules/locations.h"
#include "modules/musicgen_client.h"
#include "modules/state.h"

namespace cv::modules {

std::optional<std::string> sha256_file(const fs::path& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!in) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::vector<char> block(1 << 20);
    while (true) {
        size_t n = std::fread(block.data(), 1, block.size(), in.get());
        if (n > 0) EVP_DigestUpdate(ctx.get(), block.data(), n);
        if (n < block.size()) {
            if (std::ferror(in.get())) return std::nullopt;
            break;
        }
    }
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    return sha256_hex(digest);
}

namespace {
void show_unpacking(std::string_view id, uint64_t base, uint64_t size) {
    update_row(id, [&](ModuleProgress& r) {
        r.status = "unpack";
        r.speed = 0;
        r.done = base + size;
    });
    emit_modules_progress(true);
}

std::string archive_name(std::string_view target) {
    return std::string(target.substr(0, target.find('/')));
}
}  // namespace

Status place_module_file(const fs::path& data_root, std::string_view target, const fs::path& part) {
    fs::path dest = musicgen_module_path(data_root, target);
    std::error_code ec;
    if (dest.has_parent_path()) {
        fs::create_directories(dest.parent_path(), ec);
        if (ec) return fail("disk");
    }
    // A folder in the way is not removed: the rename below then fails.
    if (!fs::is_directory(fs::symlink_status(dest, ec))) fs::remove(dest, ec);
    fs::rename(part, dest, ec);
    if (ec) return fail("disk");
    return {};
}

Status unpack_module_archive(const fs::path& data_root, const ModuleFileEntry& entry,
                             const fs::path& part, const StopCheck& stop) {
    const std::string name = archive_name(entry.target);
    if (!is_valid_file_name(name)) return fail("sha");
    const fs::path staging = data_root / "dl" / ("x_" + name);
    const fs::path backup = data_root / "dl" / ("old_" + name);
    const fs::path final_dir = data_root / name;
    std::error_code ec;
    fs::remove_all(staging, ec);
    fs::create_directories(staging, ec);
    if (ec) return fail("disk");

    auto map = [&](const fs::path& member, bool) -> std::optional<fs::path> {
        fs::path normal = member.lexically_normal();
        auto it = normal.begin();
        if (it == normal.end() || *it != name) return std::nullopt;
        return staging / normal;
    };
    if (auto r = unpack_zip(part, map, stop); !r) {
        // A half-filled staging folder would only be cleared by the next unpack.
        fs::remove_all(staging, ec);
        return r;
    }
    if (!fs::is_directory(fs::symlink_status(staging / name, ec))) {
        fs::remove_all(staging, ec);
        return fail("sha");
    }
    fs::remove_all(backup, ec);
    if (fs::symlink_status(final_dir, ec).type() != fs::file_type::not_found) {
        fs::rename(final_dir, backup, ec);
        if (ec) return fail("disk");
    }
    fs::rename(staging / name, final_dir, ec);
    if (ec) {
        std::error_code ignored;
        fs::rename(backup, final_dir, ignored);
        return fail("disk");
    }
    fs::remove_all(backup, ec);
    fs::remove_all(staging, ec);
    fs::remove(part, ec);
    return {};
}

namespace {
struct PlacedHook {
    std::mutex mutex;
    std::function<void()> hook;
};
PlacedHook& placed_hook() {
    static PlacedHook h;
    return h;
}

Status placed(Status result) {
    if (!result) return result;
    std::function<void()> hook;
    {
        std::lock_guard lock(placed_hook().mutex);
        hook = placed_hook().hook;
    }
    if (hook) hook();
    return result;
}
}  // namespace

void set_file_placed_hook(std::function<void()> hook) {
    std::lock_guard lock(placed_hook().mutex);
    placed_hook().hook = std::move(hook);
}

static Status place_verified_file(const fs::path& data_root, std::string_view id,
                                  const ModuleFileEntry& entry, const fs::path& part, uint64_t base,
                                  InstalledFiles& record, const StopCheck& stop) {
    if (is_generation_tier(id)) {
        if (!entry.extract) return place_module_file(data_root, entry.target, part);
        show_unpacking(id, base, entry.size);
        stop_musicgen_service();
        std::error_code ec;
        if (auto r = install_python_embed(data_root, entry, part, stop); !r) {
            // A verified archive that does not unpack will not unpack next time.
            if (r.error() != "halt") fs::remove(part, ec);
            return r;
        }
        fs::remove(part, ec);
        update_row(id, [](ModuleProgress& r) { r.status = "load"; });
        return {};
    }
    show_unpacking(id, base, entry.size);
    helper_replacing().store(true);
    stop_helper_engines();
    Status placed = entry.zip ? unpack_module_archive(data_root, entry, part, stop)
                              : place_module_file(data_root, entry.target, part);
    helper_replacing().store(false);
    if (!placed) {
        std::error_code ec;
        if (placed.error() != "halt") fs::remove(part, ec);
        return placed;
    }
    record.insert_or_assign(entry.target, entry.sha256);
    return write_modules_txt(data_root, record);
}

Status finish_module_file(const fs::path& data_root, std::string_view id,
                          const ModuleFileEntry& entry, const fs::path& part, uint64_t base,
                          InstalledFiles& record, const StopCheck& stop) {
    return placed(place_verified_file(data_root, id, entry, part, base, record, stop));
}

Result<bool> adopt_old_module_file(const fs::path& data_root, const ModuleFileEntry& entry,
                                   InstalledFiles& record) {
    auto old_root = product_local_dir();
    if (!old_root || same_path(*old_root, data_root)) return false;
    if (entry.zip || entry.extract || entry.target.starts_with("musicgen/")) return false;
    const fs::path old_file = *old_root / fs::path(entry.target);
    std::error_code ec;
    auto st = fs::symlink_status(old_file, ec);
    if (ec || st.type() != fs::file_type::regular) return false;
    auto size = fs::file_size(old_file, ec);
    if (ec || size != entry.size) return false;
    auto digest = sha256_file(old_file);
    if (!digest || *digest != entry.sha256) return false;
    const fs::path new_file = data_root / fs::path(entry.target);
    fs::create_directories(new_file.parent_path(), ec);
    if (ec) return false;
    fs::remove(new_file, ec);
    fs::create_hard_link(old_file, new_file, ec);
    if (ec) {
        fs::copy_file(old_file, new_file, fs::copy_options::overwrite_existing, ec);
        if (ec) return false;
    }
    record.insert_or_assign(entry.target, entry.sha256);
    if (auto r = write_modules_txt(data_root, record); !r) return fail(r.error());
    return true;
}

}  // namespace cv::modules
