#include "modules/extract.h"

#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/files.h"
#include "core/folders.h"
#include "modules/locations.h"

namespace cv::modules {

std::optional<fs::path> enclosed_member_path(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    std::string unified(name);
    for (char& c : unified)
        if (c == '\\') c = '/';
    if (unified.empty() || unified.front() == '/') return std::nullopt;
    // A drive ("C:") makes the name absolute elsewhere; refuse it here too.
    if (unified.size() >= 2 && unified[1] == ':') return std::nullopt;
    fs::path out;
    int depth = 0;
    size_t pos = 0;
    while (pos <= unified.size()) {
        size_t slash = unified.find('/', pos);
        std::string part =
            unified.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        if (part == "..") {
            if (--depth < 0) return std::nullopt;
            out /= part;
        } else if (!part.empty() && part != ".") {
            if (part.find(':') != std::string::npos) return std::nullopt;
            ++depth;
            out /= part;
        }
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

namespace {

constexpr size_t kBuffer = 4 * 1024 * 1024;

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Executable bits a Unix archiver stored for the member, 0 otherwise.
mode_t exec_bits(zip_t* z, zip_uint64_t i) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attrs = 0;
    if (zip_file_get_external_attributes(z, i, 0, &opsys, &attrs) != 0) return 0;
    if (opsys != ZIP_OPSYS_UNIX) return 0;
    mode_t mode = static_cast<mode_t>(attrs >> 16);
    if (!S_ISREG(mode)) return 0;
    return mode & 0111;
}

bool is_link_member(zip_t* z, zip_uint64_t i) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attrs = 0;
    if (zip_file_get_external_attributes(z, i, 0, &opsys, &attrs) != 0) return false;
    return opsys == ZIP_OPSYS_UNIX && S_ISLNK(static_cast<mode_t>(attrs >> 16));
}

// Copies one member, at most `declared` bytes (its size in the directory):
// a member that inflates past what it declared is a bad archive.
Status copy_member(zip_file_t* in, const fs::path& dest, uint64_t declared,
                   std::vector<char>& buffer) {
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(dest.c_str(), "wb"), &std::fclose);
    if (!out) return fail("disk");
    std::setvbuf(out.get(), nullptr, _IOFBF, kBuffer);
    uint64_t written = 0;
    while (true) {
        zip_int64_t n = zip_fread(in, buffer.data(), buffer.size());
        if (n < 0) return fail("sha");
        if (n == 0) break;
        written += static_cast<uint64_t>(n);
        if (written > declared) return fail("sha");
        if (std::fwrite(buffer.data(), 1, static_cast<size_t>(n), out.get()) !=
            static_cast<size_t>(n))
            return fail("disk");
    }
    if (std::fflush(out.get()) != 0) return fail("disk");
    if (std::fclose(out.release()) != 0) return fail("disk");
    return {};
}

std::mutex& extract_hook_mutex() {
    static std::mutex m;
    return m;
}
std::function<void()>& member_hook() {
    static std::function<void()> hook;
    return hook;
}

}  // namespace

void set_unpack_member_hook(std::function<void()> hook) {
    std::lock_guard lock(extract_hook_mutex());
    member_hook() = std::move(hook);
}

namespace {

// What one unpacking made, removed again when it fails: files it wrote and
// folders that were not there before it.
struct Made {
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
    bool kept = false;
    ~Made() {
        if (kept) return;
        std::error_code ec;
        for (const auto& f : files) fs::remove(f, ec);
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) fs::remove_all(*it, ec);
    }
    Status make_folders(const fs::path& dir) {
        std::error_code ec;
        fs::path first_new;
        for (fs::path p = dir; !p.empty() && p != p.parent_path(); p = p.parent_path()) {
            if (fs::symlink_status(p, ec).type() != fs::file_type::not_found) break;
            first_new = p;
        }
        fs::create_directories(dir, ec);
        if (ec) return fail("disk");
        if (!first_new.empty()) folders.push_back(first_new);
        return {};
    }
};

}  // namespace

Status unpack_zip(const fs::path& archive, const MemberMapper& map, const StopCheck& stop) {
    int err = 0;
    // A missing or unreadable file is the disk's fault; anything else the archive's.
    {
        std::unique_ptr<FILE, int (*)(FILE*)> probe(std::fopen(archive.c_str(), "rb"),
                                                    &std::fclose);
        if (!probe) return fail("disk");
    }
    std::unique_ptr<zip_t, ZipCloser> z(zip_open(archive.c_str(), ZIP_RDONLY, &err));
    if (!z)
        return fail(err == ZIP_ER_OPEN || err == ZIP_ER_NOENT || err == ZIP_ER_READ ? "disk"
                                                                                    : "sha");
    zip_int64_t count = zip_get_num_entries(z.get(), 0);
    // What the members declare, held against the archive's own size (a zip
    // bomb declares its real size too) and the room left on the disk.
    uint64_t declared_total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
            !(st.valid & ZIP_STAT_SIZE))
            return fail("sha");
        if (st.size > kMaxUnpackedBytes - declared_total) return fail("sha");
        declared_total += st.size;
    }
    std::error_code size_ec;
    const uint64_t archive_size = fs::file_size(archive, size_ec);
    if (size_ec) return fail("disk");
    if (declared_total / kMaxInflateRatio > archive_size) return fail("sha");
    uint64_t budget = declared_total;
    std::vector<char> buffer(kBuffer, 0);
    if (auto free = free_space_for_path(archive.parent_path());
        free && declared_total > (*free > kUnpackMargin ? *free - kUnpackMargin : 0))
        return fail("space");
    std::function<void()> hook;
    {
        std::lock_guard lock(extract_hook_mutex());
        hook = member_hook();
    }
    Made made;
    for (zip_int64_t i = 0; i < count; ++i) {
        if (hook) hook();
        if (stop && stop()) return fail("halt");
        auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(z.get(), index, ZIP_FL_ENC_GUESS);
        if (!raw) return fail("sha");
        // A link member would let a later member write through it, outside
        // the folder: the archive is refused whole.
        if (is_link_member(z.get(), index)) return fail("sha");
        std::string_view name(raw);
        auto member = enclosed_member_path(name);
        if (!member) continue;
        const bool is_dir = !name.empty() && (name.back() == '/' || name.back() == '\\');
        auto dest = map(*member, is_dir);
        if (!dest) continue;
        if (is_dir) {
            if (auto r = made.make_folders(*dest); !r) return r;
            continue;
        }
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z.get(), index, 0, &st) != 0) return fail("sha");
        if (st.size > budget) return fail("sha");
        budget -= st.size;
        std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(z.get(), index, 0));
        if (!in) return fail("sha");
        if (dest->has_parent_path())
            if (auto r = made.make_folders(dest->parent_path()); !r) return r;
        made.files.push_back(*dest);
        if (auto r = copy_member(in.get(), *dest, st.size, buffer); !r) return r;
        if (mode_t x = exec_bits(z.get(), index)) {
            struct stat now {};
            if (::stat(dest->c_str(), &now) == 0) ::chmod(dest->c_str(), (now.st_mode & 07777) | x);
        }
    }
    made.kept = true;
    return {};
}

Status install_python_embed(const fs::path& data_root, const ModuleFileEntry& entry,
                            const fs::path& archive, const StopCheck& stop) {
    fs::path marker = musicgen_module_path(data_root, entry.target);
    if (!marker.has_parent_path()) return fail("disk");
    fs::path folder = marker.parent_path();
    // A wheel's "data" files go to the Python root: py/ for py/site-packages
    // (this system's layout), py/ for py/Lib/site-packages (an embedded one).
    std::optional<fs::path> python_root;
    if (folder.filename() == "site-packages")
        python_root = folder.parent_path().filename() == "Lib" ? folder.parent_path().parent_path()
                                                               : folder.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("disk");
    fs::remove(marker, ec);

    auto map = [&](const fs::path& member, bool) -> std::optional<fs::path> {
        auto it = member.begin();
        std::string first = it->string();
        if (!first.ends_with(".data")) return (folder / member).lexically_normal();
        ++it;
        std::string scheme = it == member.end() ? std::string() : it->string();
        if (it != member.end()) ++it;
        fs::path rest;
        int depth = 0;
        for (; it != member.end(); ++it) {
            depth += *it == ".." ? -1 : 1;
            if (depth < 0) return std::nullopt;
            rest /= *it;
        }
        if (rest.empty() || depth == 0) return std::nullopt;
        if (scheme == "purelib" || scheme == "platlib") return (folder / rest).lexically_normal();
        if (scheme == "data" && python_root) return (*python_root / rest).lexically_normal();
        return std::nullopt;
    };
    if (auto r = unpack_zip(archive, map, stop); !r) return r;
    if (!write_file_atomic(marker, entry.sha256)) return fail("disk");
    return {};
}

}  // namespace cv::modules
