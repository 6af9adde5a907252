#include "core/lib_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "core/folders.h"
#include "core/log.h"
#include "platform/process.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStoreFolder = "Corvanta Library";

std::string os_error(int e) {
    return platform::os_error_text(e);
}

bool is_blank(std::string_view s) {
    return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

// The folder a link points at; a relative target is taken from the link's folder.
Result<fs::path> link_target(const fs::path& link) {
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    if (ec) return fail(os_error(ec.value()));
    if (target.is_relative()) target = link.parent_path() / target;
    return target;
}

bool reachable(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

bool is_real_directory(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Where a folder really is, links in its parents resolved, for nesting tests.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : r;
}

// True when `inner` is `outer` or lies somewhere below it.
bool within(const fs::path& inner, const fs::path& outer) {
    fs::path rel = inner.lexically_relative(outer);
    return !rel.empty() && *rel.begin() != "..";
}

std::mutex& store_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

LibStoreInfo get_lib_store(const std::vector<LibPart>& parts) {
    LibStoreInfo info;
    for (const auto& part : parts) {
        if (!is_link(part.folder)) continue;
        if (info.path.empty()) {
            if (auto target = link_target(part.folder); target && target->has_parent_path())
                info.path = path_to_string(target->parent_path());
        }
        if (!reachable(part.folder)) info.missing = true;
    }
    for (const auto& part : parts) info.bytes += dir_size(part.folder);
    return info;
}

Result<std::string> set_lib_store(const std::vector<LibPart>& parts,
                                  const std::optional<std::string>& path) {
    std::lock_guard lock(store_mutex());

    std::optional<fs::path> store;
    if (path && !is_blank(*path)) {
        std::error_code ec;
        // The link targets must not depend on the folder the program runs in.
        fs::path chosen = fs::absolute(fs::path(*path), ec);
        if (ec) return fail("folder|" + os_error(ec.value()));
        store = chosen / kStoreFolder;
        fs::create_directories(*store, ec);
        if (ec) return fail("folder|" + os_error(ec.value()));
    }

    // A store inside a part's current folder (or the other way round) would
    // move the library into itself: refuse before anything moves.
    if (store) {
        for (const auto& part : parts) {
            fs::path current = part.folder;
            if (is_link(part.folder)) {
                auto target = link_target(part.folder);
                if (!target) return fail(target.error());
                current = *target;
            }
            fs::path dest = resolved(*store / part.name);
            fs::path here = resolved(current);
            if (dest == here) continue;
            if (within(resolved(*store), here) || within(here, dest))
                return fail("folder|Папка Библиотеки не может лежать внутри самой Библиотеки");
        }
    }

    for (const auto& part : parts) {
        const fs::path& f = part.folder;
        bool f_is_link = is_link(f);
        fs::path current = f;
        if (f_is_link) {
            auto target = link_target(f);
            if (!target) return fail(target.error());
            current = *target;
        }
        fs::path dest = store ? *store / part.name : f;
        if (current == dest) continue;

        if (f_is_link && ::unlink(f.c_str()) != 0) return fail(os_error(errno));

        // A move that stops half way leaves files in the old place; the link
        // is put back to it so the mirror still shows them and a later call
        // picks up from there instead of forgetting them.
        auto relink_old = [&](std::string error) -> Result<std::string> {
            struct stat st {};
            if (f_is_link && ::lstat(f.c_str(), &st) != 0 && is_real_directory(current))
                (void)::symlink(current.c_str(), f.c_str());
            return fail(std::move(error));
        };

        std::error_code ec;
        if (fs::is_directory(current, ec)) {
            if (auto moved = move_tree(current, dest); !moved) return relink_old(moved.error());
        } else {
            fs::create_directories(dest, ec);
            if (ec) return relink_old(os_error(ec.value()));
        }
        // Only an emptied folder goes; one still holding files stays.
        ::rmdir(current.c_str());

        if (store) {
            if (is_real_directory(f)) return fail("busy");
            fs::create_directories(f.parent_path(), ec);
            if (ec) return fail(os_error(ec.value()));
            if (::symlink(dest.c_str(), f.c_str()) != 0 || !reachable(f)) return fail("link");
        }
    }

    if (store) {
        std::string text = path_to_string(*store);
        app_log("Библиотека Corvanta: хранится " + text);
        return text;
    }
    app_log("Библиотека Corvanta: хранится внутри Studio");
    return std::string();
}

}  // namespace cv
