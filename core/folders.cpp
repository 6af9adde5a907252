#include "core/folders.h"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/app_info.h"
#include "core/config.h"
#include "core/name_text.h"
#include "core/text.h"
#include "platform/disks.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/walk.h"

namespace cv {

// ---- folders --------------------------------------------------------------

std::optional<fs::path> app_data_dir() {
    auto roaming = platform::roaming_app_data();
    if (!roaming) return std::nullopt;
    return *roaming / kAppIdentifier;
}

std::optional<fs::path> product_local_dir() {
    auto local = platform::local_app_data();
    if (!local) return std::nullopt;
    auto text = local->string();
    if (!is_valid_utf8(text)) return std::nullopt;
    return *local / "Corvanta" / "Lumbrook";
}

std::optional<fs::path> studio_data_dir() {
    auto p = product_local_dir();
    if (!p) return std::nullopt;
    return *p / "Studio";
}

fs::path exports_root() {
    auto base = platform::documents_dir();
    return (base ? *base : platform::temp_dir()) / "Corvanta_Exports";
}

std::string export_dir() {
    auto config = load_config();
    if (config.export_path) return *config.export_path;
    return path_to_string(exports_root());
}

fs::path pictures_app_dir() {
    auto base = platform::pictures_dir();
    if (!base) base = platform::documents_dir();
    return (base ? *base : platform::temp_dir()) / "Corvanta Studio";
}

// ---- names and keys ---------------------------------------------------------

bool is_valid_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (!is_valid_utf8(name)) return false;
    if (utf8_length(name) > 120) return false;
    if (name.back() == ' ' || name.back() == '.') return false;
    for (char32_t c : utf8_decode(name))
        if (is_forbidden_name_char(c)) return false;
    return true;
}

std::string path_key(std::string_view path) {
    // Through UTF-16 for ICU: white space and case follow the Unicode tables.
    std::u16string s(path.size() + 1, u'\0');
    int32_t len = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(s.data(), static_cast<int32_t>(s.size()), &len, path.data(),
                         static_cast<int32_t>(path.size()), 0xFFFD, nullptr, &err);
    if (U_FAILURE(err)) return std::string(path);
    s.resize(static_cast<size_t>(len));

    auto white_at = [&](size_t i) {
        UChar32 c = s[i];
        return !U16_IS_SURROGATE(c) && u_isUWhiteSpace(c);
    };
    size_t b = 0, e = s.size();
    while (b < e && white_at(b)) ++b;
    while (e > b && white_at(e - 1)) --e;
    s = s.substr(b, e - b);
    for (auto& c : s)
        if (c == u'/') c = u'\\';
    // Only a root keeps its separator (a lone one, or a drive's "C:\"): "/a/" and "/a" are one
    // folder.
    auto is_root = [&] { return s.size() == 1 || (s.size() == 3 && s[1] == u':'); };
    while (s.size() > 1 && s.back() == u'\\' && !is_root()) s.pop_back();

    std::u16string lower(s.size() * 3 + 1, u'\0');
    err = U_ZERO_ERROR;
    int32_t n = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), s.data(),
                             static_cast<int32_t>(s.size()), "", &err);
    if (U_FAILURE(err)) return std::string(path);
    lower.resize(static_cast<size_t>(n));

    std::string out(lower.size() * 3 + 1, '\0');
    err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len, lower.data(),
                static_cast<int32_t>(lower.size()), &err);
    if (U_FAILURE(err)) return std::string(path);
    out.resize(static_cast<size_t>(len));
    return out;
}

std::string path_to_string(const fs::path& path) {
    return utf8_lossy(path.native());
}

// ---- disks and trees --------------------------------------------------------

namespace {
// Whether `prefix` is a leading part of `path`, component by component.
bool has_prefix(const fs::path& path, const fs::path& prefix) {
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
        if (q->empty()) continue;  // trailing separator of the mount point
        if (p == path.end() || *p != *q) return false;
    }
    return true;
}
}  // namespace

std::optional<uint64_t> pick_free_space(const fs::path& path,
                                        const std::vector<platform::Disk>& disks) {
    const platform::Disk* best = nullptr;
    size_t best_len = 0;
    for (const auto& d : disks) {
        if (!has_prefix(path, d.mount_point)) continue;
        size_t len = static_cast<size_t>(std::distance(d.mount_point.begin(), d.mount_point.end()));
        if (!best || len >= best_len) {  // equal length: the later disk wins
            best = &d;
            best_len = len;
        }
    }
    if (!best) return std::nullopt;
    return best->available_bytes;
}

std::optional<uint64_t> free_space_for_path(const fs::path& path) {
    return pick_free_space(path, platform::mounted_disks());
}

uint64_t dir_size(const fs::path& folder) {
    // Links inside are never followed (a link's listed size is 0).
    uint64_t total = 0;
    platform::WalkOptions options;
    options.detail = platform::WalkDetail::size_and_time;
    (void)platform::walk_tree(folder, options, [&](const platform::WalkEntry& e) {
        if (e.type == platform::EntryType::file) total += e.size;
        return platform::Visit::next;
    });
    return total;
}

bool is_link(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISLNK(st.st_mode);
}

Status move_tree(const fs::path& src, const fs::path& dst) {
    std::error_code ec;
    fs::create_directories(dst, ec);
    if (ec) return fail(platform::os_error_text(ec.value()));
    fs::directory_iterator it(src, ec), end;
    if (ec) return fail(platform::os_error_text(ec.value()));
    // Listing first: renaming entries while iterating may skip some.
    std::vector<fs::directory_entry> entries;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        entries.push_back(*it);
    }
    for (const auto& entry : entries) {
        fs::path to = dst / entry.path().filename();
        std::error_code e;
        if (fs::exists(fs::symlink_status(to, e))) continue;
        if (::rename(entry.path().c_str(), to.c_str()) == 0) continue;
        bool is_dir = entry.is_directory(e) && !entry.is_symlink(e);
        if (is_dir) {
            if (auto r = move_tree(entry.path(), to); !r) return r;
            fs::remove(entry.path(), e);
        } else {
            fs::copy(entry.path(), to, fs::copy_options::copy_symlinks, e);
            if (e) return fail(platform::os_error_text(e.value()));
            fs::remove(entry.path(), e);
        }
    }
    return {};
}

}  // namespace cv
