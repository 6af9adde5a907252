#include "subs/start.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "core/files.h"
#include "core/folders.h"
#include "core/name_text.h"
#include "core/text.h"
#include "platform/process.h"
#include "platform/walk.h"
#include "subs/project.h"
#include "subs/queue.h"

namespace cv::subs {

namespace fs = std::filesystem;

namespace {

// The file behind a path as the file system tells files apart; none when
// the path does not resolve. Two spellings of one file give the same key.
struct FileKey {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileKey&) const = default;
};
std::optional<FileKey> media_key(const std::string& path) {
    if (path.empty()) return std::nullopt;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileKey{st.st_dev, st.st_ino};
}

std::string extension_of(std::string_view name) {
    if (name == "..") return {};
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return to_lower(name.substr(dot + 1));
}

std::optional<std::string> existing_project(const FileKey& key) {
    std::optional<std::string> found;
    platform::WalkOptions o;
    o.max_depth = 0;
    o.symlinks = platform::Symlinks::follow;
    (void)platform::walk_tree(projects_dir(), o, [&](const platform::WalkEntry& e) {
        if (e.type != platform::EntryType::directory) return platform::Visit::next;
        Json record = read_project_json(fs::path(std::string(e.path)));
        auto stored = media_key(text_key(record, "media"));
        if (!stored || !(*stored == key)) return platform::Visit::next;
        if (text_key(record, "state") == "error") return platform::Visit::next;
        if (!is_valid_file_name(e.name)) return platform::Visit::next;
        found = std::string(e.name);
        return platform::Visit::stop;
    });
    return found;
}

}  // namespace

bool is_accepted_media(std::string_view file_name) {
    static constexpr std::string_view kinds[] = {"mp4", "mov",  "m4v",  "mkv", "avi",
                                                 "mxf", "wav",  "mp3",  "m4a", "aac",
                                                 "ogg", "webm", "flac", "opus"};
    std::string ext = extension_of(file_name);
    for (auto k : kinds)
        if (ext == k) return true;
    return false;
}

std::string media_base_name(std::string_view media) {
    fs::path p{std::string(media)};
    std::string name = p.filename().string();
    if (name.empty()) return "Ролик";
    std::string stem = name;
    if (!extension_of(name).empty()) stem = name.substr(0, name.rfind('.'));
    std::u32string chars = utf8_decode(stem);
    for (char32_t& c : chars)
        if (is_forbidden_name_char(c)) c = U' ';
    // Cut first, then trim, so the id never ends in a space or a dot.
    std::string text = cut_chars(utf8_encode(chars), 80);
    for (;;) {
        std::string t(trim_space(text));
        while (!t.empty() && t.back() == '.') t.pop_back();
        if (t == text) break;
        text = std::move(t);
    }
    return text.empty() ? std::string("Ролик") : text;
}

Result<std::string> create_subs_project(const std::string& media,
                                        const std::optional<std::string>& recipe, bool run) {
    std::error_code ec;
    if (!fs::is_regular_file(media, ec)) return fail("no_media");
    if (!is_accepted_media(fs::path(media).filename().string())) return fail("bad_media");
    if (auto key = media_key(media)) {
        if (auto id = existing_project(*key)) return *id;
    }

    const std::string base = media_base_name(media);
    const fs::path root = projects_dir();
    fs::create_directories(root, ec);
    if (ec && !fs::is_directory(root)) return fail(platform::os_error_text(ec.value()));
    std::string id;
    // Exclusive creation: two starts never share a folder.
    for (unsigned n = 1;; ++n) {
        id = n == 1 ? base : base + " (" + std::to_string(n) + ")";
        if (!is_valid_file_name(id)) return fail("bad_name");
        if (::mkdir((root / id).c_str(), 0755) == 0) break;
        if (errno != EEXIST) return fail(platform::os_error_text(errno));
    }

    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    Json record = Json::object();
    record["media"] = media;
    record["name"] = base;
    record["created"] = static_cast<uint64_t>(now < 0 ? 0 : now);
    record["recipe"] = recipe.value_or("");
    record["state"] = run ? "queue" : "new";
    // A project whose record could not be written would answer "gone" to
    // everything: the start fails instead and leaves no folder behind.
    if (auto w = write_file_atomic(root / id / "project.json", project_json_text(record)); !w) {
        fs::remove_all(root / id, ec);
        return fail(w.error());
    }
    if (run) start_subs_queue(id, JobStartMode::Full, recipe);
    return id;
}

}  // namespace cv::subs
