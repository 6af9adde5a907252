#include "subs/project.h"

#include <map>
#include <memory>
#include <mutex>

#include "core/files.h"
#include "core/folders.h"
#include "core/name_text.h"
#include "core/text.h"

namespace cv::subs {

namespace {

// One lock per project folder for the read-modify-write of its record.
std::shared_ptr<std::mutex> record_lock(const fs::path& dir) {
    static std::mutex guard;
    static std::map<std::string, std::shared_ptr<std::mutex>> locks;
    std::error_code ec;
    fs::path abs = fs::absolute(dir, ec);
    std::string key = (ec ? dir : abs).lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    std::lock_guard lock(guard);
    auto& slot = locks[key];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

void write_unlocked(const fs::path& dir, const Json& value) {
    (void)write_file_atomic(dir / "project.json", project_json_text(value));
}

}  // namespace

fs::path projects_dir() {
    return exports_root() / "Люмбрук";
}

Result<fs::path> project_dir(std::string_view id) {
    if (!is_valid_file_name(id)) return fail("bad_id");
    fs::path dir = projects_dir() / fs::path(std::string(id));
    std::error_code ec;
    if (!fs::is_regular_file(dir / "project.json", ec)) return fail("gone");
    return dir;
}

Json read_json_file(const fs::path& path) {
    auto bytes = read_file(path);
    if (!bytes) return nullptr;
    auto parsed = json::parse(*bytes);
    if (!parsed) return nullptr;
    return json::without_marks(std::move(*parsed));
}

Json read_project_json(const fs::path& dir) {
    auto bytes = read_file(dir / "project.json");
    if (!bytes) return Json::object();
    auto parsed = json::parse(*bytes);
    if (!parsed) return Json::object();
    return json::without_marks(std::move(*parsed));
}

std::string project_json_text(const Json& value) {
    return value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

void write_project_json(const fs::path& dir, const Json& value) {
    auto lock = record_lock(dir);
    std::lock_guard guard(*lock);
    write_unlocked(dir, value);
}

void update_project_json(const fs::path& dir, const std::function<void(Json&)>& change) {
    auto lock = record_lock(dir);
    std::lock_guard guard(*lock);
    const fs::path file = dir / "project.json";
    Json record = Json::object();
    std::error_code ec;
    if (fs::exists(file, ec)) {
        auto bytes = read_file(file);
        std::optional<Json> parsed;
        if (bytes) {
            if (auto p = json::parse(*bytes)) parsed = json::without_marks(std::move(*p));
        }
        if (parsed && parsed->is_object())
            record = std::move(*parsed);
        else if (bytes)
            // The user's record is never replaced by one holding only new keys.
            keep_aside_unreadable(file);
    }
    change(record);
    write_unlocked(dir, record);
}

void remove_key(Json& object, std::string_view key) {
    if (!object.is_object()) return;
    auto it = object.find(key);
    if (it == object.end()) return;
    // The last key takes the freed place.
    Json rebuilt = Json::object();
    std::string last_key;
    for (auto i = object.begin(); i != object.end(); ++i) last_key = i.key();
    for (auto i = object.begin(); i != object.end(); ++i) {
        if (i.key() == key) {
            if (last_key != key) rebuilt[last_key] = object[last_key];
            continue;
        }
        if (i.key() == last_key) continue;
        rebuilt[i.key()] = *i;
    }
    object = std::move(rebuilt);
}

void clear_phrases_ok(const fs::path& dir) {
    update_project_json(dir, [](Json& r) { remove_key(r, "phrases_ok"); });
}

std::string sanitize_name_part(std::string_view text) {
    std::u32string chars = utf8_decode(text);
    for (char32_t& c : chars)
        if (is_forbidden_name_char(c)) c = U' ';
    return utf8_encode(collapse_spaces(chars));
}

std::string timeline_project_id(std::string_view project_name, std::string_view timeline_name) {
    std::string p = sanitize_name_part(project_name);
    std::string t = sanitize_name_part(timeline_name);
    std::string s = p.empty() ? t : p + " — " + t;
    std::string id(trim_space(cut_chars(s, 110)));
    while (!id.empty() && id.back() == '.') id.pop_back();
    if (is_valid_file_name(id)) return id;
    return "Таймлайн";
}

std::string text_key(const Json& object, std::string_view key) {
    return json::text_of(object, key);
}

bool has_key(const Json& object, std::string_view key) {
    return member(object, key) != nullptr;
}

double number_key(const Json& object, std::string_view key, double when_missing) {
    const Json* v = member(object, key);
    return v && v->is_number() ? v->get<double>() : when_missing;
}

}  // namespace cv::subs
