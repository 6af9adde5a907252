#include "core/lib_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/process.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStoreFolder = "Corvanta Library";

std::string os_error(int e) {
    return platform::os_error_text(e);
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

namespace {

// One part's move as the journal records it.
struct LibMovePart {
    std::string folder;  // the mirror folder (a link after a move into a store)
    std::string from;    // where its files are now
    std::string to;      // where they go
};
inline auto json_record(LibMovePart*) {
    using namespace json;
    using P = LibMovePart;
    return record<P>("LibMovePart", field("folder", &P::folder, required),
                     field("from", &P::from, required), field("to", &P::to, required));
}

// The move in progress: written before the first file moves, removed once
// every part is in place, replayed when a start or a call finds it.
struct LibMove {
    std::string store;  // the store folder, empty for a move back
    std::vector<LibMovePart> parts;
};
inline auto json_record(LibMove*) {
    using namespace json;
    using M = LibMove;
    return record<M>("LibMove", field("store", &M::store, required),
                     field("parts", &M::parts, required));
}

std::optional<fs::path> journal_file() {
    auto dir = app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "lib_store_move.json";
}

Status write_journal(const LibMove& move) {
    auto file = journal_file();
    if (!file) return {};
    std::error_code ec;
    fs::create_directories(file->parent_path(), ec);
    if (auto w = write_file_atomic(*file, json::encode(move)); !w) return fail(w.error());
    return {};
}

void drop_journal() {
    if (auto file = journal_file()) {
        std::error_code ec;
        fs::remove(*file, ec);
    }
}

bool same_bytes(const fs::path& a, const fs::path& b) {
    std::error_code ec1, ec2;
    if (fs::file_size(a, ec1) != fs::file_size(b, ec2) || ec1 || ec2) return false;
    auto x = read_file(a), y = read_file(b);
    return x && y && *x == *y;
}

// Moves what `src` holds into `dst`, merging into folders already there, so
// a move that was cut off part way is finished by running it again. A file
// whose twin (same bytes) already arrived is dropped from `src`; a different
// file of the same name stays where it is (the caller answers "busy").
Status merge_tree(const fs::path& src, const fs::path& dst) {
    std::error_code ec;
    fs::create_directories(dst, ec);
    if (ec) return fail(os_error(ec.value()));
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    if (ec) return fail(os_error(ec.value()));
    for (const auto& entry : entries) {
        const fs::path from = entry.path();
        const fs::path to = dst / from.filename();
        std::error_code e;
        const bool dir = entry.is_directory(e) && !entry.is_symlink(e);
        const auto there = fs::symlink_status(to, e).type();
        if (there == fs::file_type::not_found) {
            if (::rename(from.c_str(), to.c_str()) == 0) continue;
            if (errno != EXDEV) return fail(os_error(errno));
        }
        if (dir) {
            if (there != fs::file_type::not_found && there != fs::file_type::directory) continue;
            if (auto r = merge_tree(from, to); !r) return r;
            ::rmdir(from.c_str());
            continue;
        }
        if (there != fs::file_type::not_found) {
            if (there == fs::file_type::regular && same_bytes(from, to)) fs::remove(from, e);
            continue;
        }
        // Another disk: copy beside, then rename into place, so a cut-off
        // copy is never taken for the file.
        const fs::path partial = to.string() + ".cvmove";
        fs::remove(partial, e);
        fs::copy(from, partial, fs::copy_options::copy_symlinks, e);
        if (e) return fail(os_error(e.value()));
        if (::rename(partial.c_str(), to.c_str()) != 0) return fail(os_error(errno));
        fs::remove(from, e);
    }
    return {};
}

// Removes `dir` when it holds nothing but empty folders; true when it is gone.
bool remove_if_empty(const fs::path& dir) {
    std::error_code ec;
    if (fs::symlink_status(dir, ec).type() == fs::file_type::not_found) return true;
    if (!is_real_directory(dir)) return false;
    std::vector<fs::path> children;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        children.push_back(it->path());
    for (const auto& c : children) remove_if_empty(c);
    return ::rmdir(dir.c_str()) == 0;
}

// Brings one part to its place; safe to run again after a kill at any point.
Status apply_part(const LibMovePart& part, bool into_store) {
    const fs::path f = part.folder, from = part.from, to = part.to;
    // A failure after the link went puts it back to where the files still
    // are, so the mirror keeps showing them.
    auto relink_from = [&](std::string error) -> Status {
        struct stat st {};
        if (from != f && ::lstat(f.c_str(), &st) != 0 && is_real_directory(from))
            (void)::symlink(from.c_str(), f.c_str());
        return fail(std::move(error));
    };
    if (is_link(f)) {
        auto target = link_target(f);
        if (!(into_store && target && *target == to) && ::unlink(f.c_str()) != 0)
            return fail(os_error(errno));
    }
    std::error_code ec;
    if (from != to && is_real_directory(from)) {
        if (auto moved = merge_tree(from, to); !moved) return relink_from(moved.error());
        if (!remove_if_empty(from)) return relink_from("busy");
    } else {
        fs::create_directories(to, ec);
        if (ec) return relink_from(os_error(ec.value()));
    }
    if (into_store && !is_link(f)) {
        if (is_real_directory(f)) return fail("busy");
        fs::create_directories(f.parent_path(), ec);
        if (ec) return fail(os_error(ec.value()));
        if (::symlink(to.c_str(), f.c_str()) != 0) return fail("link");
    }
    if (!reachable(f)) return fail("link");
    return {};
}

// Runs a move to its end. A failure leaves every file reachable through its
// mirror folder and ends the move (the journal goes): the caller answers it.
Status run_move(const LibMove& move) {
    for (const auto& part : move.parts) {
        if (auto r = apply_part(part, !move.store.empty()); !r) {
            drop_journal();
            return r;
        }
    }
    drop_journal();
    return {};
}

Status resume_locked() {
    auto file = journal_file();
    if (!file) return {};
    std::error_code ec;
    if (!fs::exists(*file, ec)) return {};
    auto text = read_file(*file);
    auto move = text ? json::decode_text<LibMove>(*text) : Result<LibMove>(fail(text.error()));
    if (!move) {
        app_log("Библиотека Corvanta: журнал переноса не прочитался (" + move.error() + ")");
        keep_aside_unreadable(*file);
        return {};
    }
    app_log("Библиотека Corvanta: доделываю прерванный перенос");
    return run_move(*move);
}

}  // namespace

Status resume_lib_store_move() {
    std::lock_guard lock(store_mutex());
    return resume_locked();
}

Result<std::string> set_lib_store(const std::vector<LibPart>& parts,
                                  const std::optional<std::string>& path) {
    std::lock_guard lock(store_mutex());
    // A move a kill cut off is finished first: its files are then all in one
    // place again, and the new move starts from there.
    if (auto resumed = resume_locked(); !resumed) return fail(resumed.error());

    std::optional<fs::path> store;
    if (path && !is_ascii_blank(*path)) {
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

    LibMove move;
    move.store = store ? path_to_string(*store) : std::string();
    for (const auto& part : parts) {
        const fs::path& f = part.folder;
        fs::path current = f;
        if (is_link(f)) {
            auto target = link_target(f);
            if (!target) return fail(target.error());
            current = *target;
        }
        fs::path dest = store ? *store / part.name : f;
        if (current == dest && (store ? is_link(f) : true)) continue;
        move.parts.push_back({path_to_string(f), path_to_string(current), path_to_string(dest)});
    }
    if (!move.parts.empty()) {
        // Written before the first file moves: a kill from here on is
        // finished by the next start or call.
        if (auto w = write_journal(move); !w) return fail(w.error());
        if (auto r = run_move(move); !r) return fail(r.error());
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
