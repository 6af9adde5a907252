#include "footage/media.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <system_error>
#include <type_traits>

#include "core/ascii.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/text.h"
#include "footage/state.h"
#include "platform/parallel.h"
#include "platform/system_info.h"
#include "platform/walk.h"

namespace cv::footage {

namespace {

bool is_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

std::string lower(std::string_view s) {
    if (!is_ascii(s)) return to_lower(s);
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool skipped_name(std::string_view name) {
    return name.empty() || name[0] == '$' || name[0] == '.' || name == "__MACOSX";
}

uint64_t seconds(int64_t s) {
    return s > 0 ? static_cast<uint64_t>(s) : 0;
}

std::optional<unsigned __int128> ns_since_1970(int64_t sec, uint32_t nsec) {
    if (sec < 0) return std::nullopt;
    return static_cast<unsigned __int128>(sec) * 1'000'000'000u + nsec;
}

}  // namespace

namespace {

// An extension of one to four ASCII bytes as one number, lower-cased when
// `fold`; 0 for any other (no known extension is longer). Codes of
// different lengths never meet: no byte is 0.
constexpr uint32_t extension_code(std::string_view ext, bool fold) {
    if (ext.empty() || ext.size() > 4) return 0;
    uint32_t code = 0;
    for (char c : ext) {
        auto b = static_cast<unsigned char>(c);
        if (b == 0 || b >= 0x80) return 0;
        if (b >= 'A' && b <= 'Z') {
            if (!fold) return 0;
            b = static_cast<unsigned char>(b - 'A' + 'a');
        }
        code = code << 8 | b;
    }
    return code;
}

struct KnownExtension {
    uint32_t code;
    MediaKind kind;
};

constexpr KnownExtension known(std::string_view ext, MediaKind kind) {
    return {extension_code(ext, false), kind};
}

constexpr KnownExtension kKnownExtensions[] = {
    known("mov", MediaKind::video),  known("mp4", MediaKind::video),
    known("m4v", MediaKind::video),  known("mkv", MediaKind::video),
    known("avi", MediaKind::video),  known("mxf", MediaKind::video),
    known("mts", MediaKind::video),  known("mpg", MediaKind::video),
    known("3gp", MediaKind::video),  known("webm", MediaKind::video),
    known("m2ts", MediaKind::video), known("mpeg", MediaKind::video),
    known("png", MediaKind::still),  known("jpg", MediaKind::still),
    known("gif", MediaKind::still),  known("tif", MediaKind::still),
    known("bmp", MediaKind::still),  known("jpeg", MediaKind::still),
    known("webp", MediaKind::still), known("tiff", MediaKind::still),
};

MediaKind kind_of_code(uint32_t code) {
    if (code == 0) return MediaKind::none;
    for (const auto& k : kKnownExtensions)
        if (k.code == code) return k.kind;
    return MediaKind::none;
}

// The extension's bytes as media_extension finds it, not lower-cased.
std::string_view raw_extension(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

}  // namespace

MediaKind media_kind(std::string_view ext) {
    return kind_of_code(extension_code(ext, false));
}

MediaKind media_kind_of_name(std::string_view name) {
    const std::string_view ext = raw_extension(name);
    // Lower-casing beyond ASCII can land on a known extension (the Kelvin
    // sign is a "k"): such names take the long road.
    if (!is_ascii(ext)) return media_kind(media_extension(name));
    return kind_of_code(extension_code(ext, true));
}

std::string media_extension(std::string_view name) {
    return lower(raw_extension(name));
}

namespace {

// The id over the path bytes, given as the folder's part and the name's,
// so no one builds the whole text for it; `rest` follows them.
std::string digest_id(std::string_view head, std::string_view tail, std::string_view rest) {
    // One digest fetched and one context per thread: OpenSSL's one-shot
    // SHA256() looks the digest up under a global lock on every call, which
    // the scan's threads then queue for.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    thread_local std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(),
                                                                        EVP_MD_CTX_free);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    if (!sha256 || !ctx || !EVP_DigestInit_ex2(ctx.get(), sha256, nullptr) ||
        !EVP_DigestUpdate(ctx.get(), head.data(), head.size()) ||
        !EVP_DigestUpdate(ctx.get(), tail.data(), tail.size()) ||
        !EVP_DigestUpdate(ctx.get(), rest.data(), rest.size()) ||
        !EVP_DigestFinal_ex(ctx.get(), md, &md_len)) {
        std::string text;
        text.append(head).append(tail).append(rest);
        SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), md);
    }
    static const char* hex = "0123456789abcdef";
    std::string id(16, '0');
    for (int i = 0; i < 8; ++i) {
        id[2 * i] = hex[md[i] >> 4];
        id[2 * i + 1] = hex[md[i] & 15];
    }
    return id;
}

// Earlier builds' ids: the path bytes, then "|<size>|<mtime>".
std::string sized_id(std::string_view path, uint64_t size, uint64_t mtime) {
    char numbers[2 * 21];  // "|<size>|<mtime>", 20 digits at most each
    numbers[0] = '|';
    char* end = std::to_chars(numbers + 1, numbers + 21, size).ptr;
    *end = '|';
    end = std::to_chars(end + 1, numbers + sizeof numbers, mtime).ptr;
    return digest_id(path, {}, std::string_view(numbers, static_cast<size_t>(end - numbers)));
}

}  // namespace

std::string footage_item_id(std::string_view path) {
    return digest_id(path, {}, {});
}

std::string footage_content_id(std::string_view path, uint64_t size, uint64_t mtime) {
    return sized_id(path, size, mtime);
}

std::string legacy_footage_item_id(std::string_view path, uint64_t size, uint64_t mtime) {
    return sized_id(lower(path), size, mtime);
}

FootItem make_footage_item(const std::string& source, const std::string& root,
                           const std::string& path, uint64_t size, uint64_t mtime) {
    FootItem item;
    item.path = path;
    size_t slash = item.path.rfind('/');
    std::string_view file = slash == std::string::npos
                                ? std::string_view(item.path)
                                : std::string_view(item.path).substr(slash + 1);
    size_t dot = file.rfind('.');
    // The name is for the eye; the path keeps the bytes.
    item.name = utf8_lossy(dot == std::string_view::npos || dot == 0 ? file : file.substr(0, dot));
    item.ext = utf8_lossy(media_extension(file));
    item.id = digest_id(item.path, {}, {});
    item.source = source;
    if (slash != std::string::npos) {
        std::string parent = slash == 0 ? "/" : item.path.substr(0, slash);
        std::string r = root;
        while (r.size() > 1 && r.back() == '/') r.pop_back();
        std::string prefix = r == "/" ? "/" : r + "/";
        if (parent != r && parent.starts_with(prefix)) item.dir = parent.substr(prefix.size());
    }
    item.size = size;
    item.mtime = mtime;
    item.still = media_kind(item.ext) == MediaKind::still;
    return item;
}

std::vector<FootItem> make_footage_items(const std::string& source, const std::string& root,
                                         const std::vector<MediaFile>& files) {
    std::vector<FootItem> items(files.size());
    constexpr size_t kPerPiece = 8192;
    platform::in_pieces(files.size(), kPerPiece, 2 * kPerPiece, [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const auto& f = files[i];
            items[i] = make_footage_item(source, root, f.path, f.size, f.mtime);
            items[i].at = f.newest;
        }
    });
    return items;
}

namespace {

// What the files of one folder share in their items, worked out once per
// folder instead of once per file.
struct ItemFolder {
    std::string text;  // the folder and "/"
    std::string dir;
};

ItemFolder item_folder(const std::string& root, std::string_view folder) {
    ItemFolder f;
    f.text = folder == "/" ? "/" : std::string(folder) + "/";
    // As make_footage_item works out `dir`.
    const std::string parent = folder == "/" ? "/" : std::string(folder);
    std::string r = root;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    const std::string prefix = r == "/" ? "/" : r + "/";
    if (parent != r && parent.starts_with(prefix)) f.dir = parent.substr(prefix.size());
    return f;
}

// make_footage_item for a media file of the folder (its kind known), built
// in place.
void fill_item(FootItem& item, const ItemFolder& f, const std::string& source,
               std::string_view file_name, MediaKind kind, uint64_t size, uint64_t mtime) {
    item.path.reserve(f.text.size() + file_name.size());
    item.path = f.text;
    item.path += file_name;
    const size_t dot = file_name.rfind('.');
    item.name =
        utf8_lossy(dot == std::string::npos || dot == 0 ? file_name : file_name.substr(0, dot));
    const std::string_view ext = raw_extension(file_name);
    item.ext = is_ascii(ext) ? ascii_lower(ext) : utf8_lossy(media_extension(file_name));
    item.id = digest_id(f.text, file_name, {});
    item.source = source;
    item.dir = f.dir;
    item.size = size;
    item.mtime = mtime;
    item.still = kind == MediaKind::still;
}

}  // namespace

namespace {

// What the walk's threads made of one folder.
struct FolderFound : platform::FolderResult {
    std::vector<MediaFile> files;
    std::vector<FootItem> items;  // instead of files, when items are asked for
    struct Sub {
        ListedFolder folder;
        size_t files_before;  // this folder's files listed before it
    };
    std::vector<Sub> subs;
};

// The source and root items are made for; none: plain files.
struct ItemRoots {
    const std::string& source;
    const std::string& root;
};

// The media walk behind scan_media_files and scan_media_items: the tests
// of every entry and the items run on the walk's threads, the results are
// joined here in the walk's order, exactly as far as `limit` reaches.
template <class Out, class KeepPart>
bool walk_media(const std::string& root, const std::set<std::string>& excluded, size_t limit,
                const std::function<void(size_t)>& progress, std::vector<ListedFolder>* folders,
                const ItemRoots* roots, KeepPart&& keep_part, WalkOutcome* outcome = nullptr) {
    using Clock = std::chrono::steady_clock;
    auto last_progress = Clock::now();
    std::vector<ListedFolder> listed;
    std::set<std::string> unreadable;
    if (folders) listed.push_back({root, folder_mtime_ns(root)});

    platform::WalkOptions opt;
    opt.max_depth = kMaxWalkLevel;
    opt.detail = platform::WalkDetail::size_and_time;
    opt.symlinks = platform::Symlinks::skip;
    // Only media files need their size and time: the rest cost no stat.
    opt.file_detail = [](std::string_view name) {
        return !skipped_name(name) && media_kind_of_name(name) != MediaKind::none;
    };
    if (folders || outcome)
        opt.on_unreadable = [&](std::string_view path, int) { unreadable.emplace(path); };
    const bool want_folders = folders != nullptr;

    auto take = [&](const platform::FolderEntries& folder, std::vector<bool>& enter) {
        auto found = std::make_unique<FolderFound>();
        ItemFolder facts;
        if (roots) {
            facts = item_folder(roots->root, folder.path);
            found->items.reserve(folder.entries.size());
        } else {
            found->files.reserve(folder.entries.size());
        }
        size_t files = 0;
        for (size_t i = 0; i < folder.entries.size(); ++i) {
            const platform::WalkEntry& e = folder.entries[i];
            if (skipped_name(e.name)) {
                enter[i] = false;
                continue;
            }
            if (e.type == platform::EntryType::directory) {
                std::string lname = lower(e.name);
                if (lname.ends_with(".dra") || lname == "footage_cache" ||
                    (!excluded.empty() && excluded.contains(footage_key(e.path)))) {
                    enter[i] = false;
                    continue;
                }
                if (want_folders && e.depth < kMaxWalkLevel)
                    found->subs.push_back(
                        {{std::string(e.path), ns_since_1970(e.mtime_sec, e.mtime_nsec)}, files});
                continue;
            }
            if (e.size == 0) continue;
            const MediaKind kind = media_kind_of_name(e.name);
            if (kind == MediaKind::none) continue;
            if (!excluded.empty() && excluded.contains(footage_key(e.path))) continue;
            const uint64_t mtime = seconds(e.mtime_sec);
            const uint64_t newest = std::max(mtime, seconds(e.btime_sec));
            if (roots) {
                FootItem& item = found->items.emplace_back();
                fill_item(item, facts, roots->source, e.name, kind, e.size, mtime);
                item.at = newest;
            } else {
                found->files.push_back({std::string(e.path), e.size, mtime, newest});
            }
            ++files;
        }
        return std::unique_ptr<platform::FolderResult>(std::move(found));
    };
    // Each folder's list is kept as the threads made it, cut to what the
    // limit leaves.
    size_t count = 0;
    auto made_of = [](platform::FolderResult& result) -> std::vector<Out>& {
        auto& found = static_cast<FolderFound&>(result);
        if constexpr (std::is_same_v<Out, FootItem>)
            return found.items;
        else
            return found.files;
    };
    auto keep = [&](std::unique_ptr<platform::FolderResult> result) {
        auto& found = static_cast<FolderFound&>(*result);
        const size_t room = limit - count;
        const size_t taken = std::min(room, made_of(found).size());
        const bool full = taken == room;
        // A walk that ends at its last file never reached what came after it.
        for (auto& sub : found.subs)
            if (!full || sub.files_before < taken) listed.push_back(std::move(sub.folder));
        count += taken;
        if (taken) {
            auto& made = made_of(found);
            made.erase(made.begin() + static_cast<ptrdiff_t>(taken), made.end());
            keep_part(std::move(made));
        }
        if (progress && Clock::now() - last_progress > std::chrono::milliseconds(700)) {
            last_progress = Clock::now();
            progress(count);
        }
        return !full;
    };
    auto walked = platform::walk_folders(root, opt, take, keep);
    if (outcome) {
        // A root listed whose entries can't be looked at was not read either.
        std::string_view top = root;
        while (top.size() > 1 && top.back() == '/') top.remove_suffix(1);
        outcome->root_listed = walked && !unreadable.contains(std::string(top));
        outcome->unreadable = unreadable;
    }
    if (!walked) return false;  // the root itself could not be listed
    if (folders) {
        for (auto& f : listed) {
            if (folders->size() >= kMaxListedFolders) break;
            if (!unreadable.contains(f.path)) folders->push_back(std::move(f));
        }
    }
    return true;
}

}  // namespace

std::vector<MediaFile> scan_media_files(const std::string& root,
                                        const std::set<std::string>& excluded, size_t limit,
                                        const std::function<void(size_t)>& progress,
                                        std::vector<ListedFolder>* folders) {
    std::vector<MediaFile> out;
    if (limit == 0) return out;
    // Files are small: growing one list as folders come is cheap.
    walk_media<MediaFile>(root, excluded, limit, progress, folders, nullptr,
                          [&](std::vector<MediaFile>&& part) {
                              if (out.empty()) {
                                  out = std::move(part);
                                  return;
                              }
                              out.insert(out.end(), std::make_move_iterator(part.begin()),
                                         std::make_move_iterator(part.end()));
                          });
    return out;
}

ScannedItems scan_media_items(const std::string& source, const std::string& root,
                              const std::set<std::string>& excluded, size_t limit,
                              const std::function<void(size_t)>& progress,
                              std::vector<ListedFolder>* folders, WalkOutcome* outcome) {
    ScannedItems out;
    if (limit == 0) return out;
    const ItemRoots roots{source, root};
    walk_media<FootItem>(
        root, excluded, limit, progress, folders, &roots,
        [&](std::vector<FootItem>&& part) { out.append(std::move(part)); }, outcome);
    return out;
}

void ScannedItems::append(std::vector<FootItem>&& part) {
    if (part.empty()) return;
    count_ += part.size();
    parts_.push_back(std::move(part));
}

void ScannedItems::clear() {
    parts_.clear();
    count_ = 0;
}

std::string footage_key(std::string_view path) {
    path = trim_space(path);
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

bool path_is_within(std::string_view path, std::string_view folder) {
    if (path == folder) return true;
    if (!folder.empty() && folder.back() == '/') return path.starts_with(folder);
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

void set_source_excludes(FootageStore& store, const std::string& source_key,
                         std::vector<std::string> list) {
    if (list.empty())
        store.conf.exclude.erase(source_key);
    else
        store.conf.exclude[source_key] = std::move(list);
}

std::optional<unsigned __int128> folder_mtime_ns(const std::filesystem::path& path) {
    std::error_code ec;
    auto t = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::file_clock::to_sys(t).time_since_epoch())
                  .count();
    if (ns < 0) return std::nullopt;
    return static_cast<unsigned __int128>(ns);
}

}  // namespace cv::footage
