#include "cutout/foundation.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "core/folders.h"
#include "core/locked.h"
#include "core/text.h"
#include "modules/helper.h"
#include "platform/process.h"

namespace cv::cutout {

namespace {

bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// A test's own engine: set, it is the only one looked at.
Locked<std::optional<std::optional<fs::path>>>& own_choice() {
    static Locked<std::optional<std::optional<fs::path>>> c;
    return c;
}

std::optional<fs::path> own_engine() {
#ifdef CV_CUTOUT_ENGINE_BUILD_PATH
    const fs::path built = CV_CUTOUT_ENGINE_BUILD_PATH;
#else
    const fs::path built;
#endif
    return modules::own_engine_program("corvanta_cutout_engine", built, own_choice().get());
}

}  // namespace

std::optional<fs::path> cutout_work_dir(std::string_view sub) {
    auto root = studio_data_dir();
    if (!root) return std::nullopt;
    fs::path dir = *root / "cutout" / fs::path(std::string(sub));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

void set_own_cutout_engine_for_tests(std::optional<fs::path> path) {
    own_choice().set(std::move(path));
}

std::optional<Engine> find_cutout_engine() {
    if (auto dev = modules::env_engine(
            "CV_CUTOUT_PY", "CV_CUTOUT_SCRIPT",
            fs::path(CV_CUTOUT_DEV_ROOT) / ".." / "tools" / "cutout" / "cutout.py")) {
        if (!dev->present) return std::nullopt;
        return Engine{dev->python, {path_to_string(dev->script)}, false};
    }
    if (!studio_data_dir()) return std::nullopt;
    if (auto helper = modules::helper_with_script("cutout", "cutout.py"))
        return Engine{*helper, {"cutout"}, false};
    if (auto own = own_engine()) return Engine{*own, {}, true};
    return std::nullopt;
}

std::optional<fs::path> cutout_model_dir() {
    auto root = studio_data_dir();
    if (!root) return std::nullopt;
    return *root / "models";
}

std::optional<fs::path> cutout_model_path() {
    auto dir = cutout_model_dir();
    if (!dir) return std::nullopt;
    fs::path p = *dir / kModelName;
    struct stat st {};
    // lstat: a link at the model's name is not an installed model.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return p;
}

std::atomic<bool>& cutout_model_busy() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::optional<fs::path> upscale_model_path(const Engine& engine) {
    if (engine.builtin) {
        // The own engine runs the upscale model put in the data root's models.
        auto dir = cutout_model_dir();
        if (!dir) return std::nullopt;
        fs::path p = *dir / kUpscaleModelName;
        if (!regular_file(engine.program) || !regular_file(p)) return std::nullopt;
        return p;
    }
    fs::path folder;
    if (!engine.leading.empty() && engine.leading.front().ends_with(".py")) {
        fs::path script = engine.leading.front();
        if (!script.has_parent_path()) return std::nullopt;
        folder = script.parent_path();
    } else {
        if (!engine.program.has_parent_path()) return std::nullopt;
        folder = engine.program.parent_path() / "_internal" / "cutout";
    }
    fs::path candidate = folder / kUpscaleModelName;
    std::error_code ec;
    auto st = fs::status(candidate, ec);
    if (ec || !fs::exists(st) || fs::is_directory(st)) return std::nullopt;
    return candidate;
}

int64_t int_field(const std::vector<std::string>& fields, size_t i) {
    if (i >= fields.size()) return 0;
    std::string_view t = trim_space(fields[i]);
    if (!t.empty() && t.front() == '+') {
        t.remove_prefix(1);
        // "+-5" is not a number.
        if (!t.empty() && t.front() == '-') return 0;
    }
    if (t.empty() || t == "-") return 0;
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || ptr != t.data() + t.size()) return 0;
    return v;
}

bool json_path_exists(const Json& value, std::string_view key) {
    if (!value.is_object()) return false;
    auto it = value.find(std::string(key));
    if (it == value.end() || !it->is_string()) return false;
    return regular_file(fs::path(it->get<std::string>()));
}

namespace {

// "|size|mtime_ms" of a file; 0 and 0 when it can't be looked at.
std::string size_and_time_text(const std::string& path) {
    uint64_t size = 0, ms = 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        size = static_cast<uint64_t>(st.st_size);
        int64_t t = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        ms = t < 0 ? 0 : static_cast<uint64_t>(t);
    }
    return "|" + std::to_string(size) + "|" + std::to_string(ms);
}

}  // namespace

std::string cutout_job_id(const std::string& path, const std::vector<std::string>& makers) {
    std::string text = path + size_and_time_text(path);
    for (const auto& m : makers) text += "\n" + m + size_and_time_text(m);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 8; ++i) {
        id += kHex[md[i] >> 4];
        id += kHex[md[i] & 15];
    }
    return id;
}

}  // namespace cv::cutout
