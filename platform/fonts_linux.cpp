#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "platform/fontconfig/fonts_fc.h"
#include "platform/fonts.h"
#include "platform/lazy_module.h"
#include "platform/process.h"

namespace cv::platform {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    fs::path p(v);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

// fontconfig is not thread-safe across a reinitialisation: one lock over
// every call into it.
std::mutex& fc_lock() {
    static std::mutex mu;
    return mu;
}

const FontconfigTable* fc() {
    auto t = module_table<FontconfigTable>("libcv_fonts_fc.so", "cv_fonts_fc");
    return t ? *t : nullptr;
}

std::atomic<uint64_t> generation{1};

std::string os_error(const std::string& what, int code) {
    return what + ": " + std::strerror(code) + " (os error " + std::to_string(code) + ")";
}

bool holdable(const std::string& text) {
    return text.find_first_of("\t\r\n") == std::string::npos;
}

// Temporary name unique per write, so two writers never share one file.
fs::path temp_beside(const fs::path& target) {
    static std::atomic<uint64_t> counter{0};
    static const uint64_t seed = std::random_device{}();
    return target.parent_path() /
           ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
            std::to_string(seed ^ counter.fetch_add(1)) + ".tmp");
}

Status write_values(const fs::path& store, const FontValues& values) {
    std::string text;
    for (const auto& [name, data] : values) text += name + "\t" + data + "\n";
    std::error_code ec;
    fs::create_directories(store.parent_path(), ec);
    const fs::path tmp = temp_beside(store);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(os_error(tmp.string(), errno));
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(os_error(tmp.string(), e));
        }
        done += static_cast<size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    if (::rename(tmp.c_str(), store.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail(os_error(store.string(), e));
    }
    return {};
}

}  // namespace

std::optional<fs::path> user_fonts_dir() {
    if (auto data = absolute_env("XDG_DATA_HOME")) return *data / "fonts";
    if (auto home = absolute_env("HOME")) return *home / ".local" / "share" / "fonts";
    return std::nullopt;
}

bool add_process_font(const fs::path& file) {
    std::lock_guard lock(fc_lock());
    const FontconfigTable* t = fc();
    if (!t) return false;
    bool ok = t->add_app_font(file.c_str());
    generation.fetch_add(1);
    return ok;
}

void reload_fonts() {
    std::lock_guard lock(fc_lock());
    if (const FontconfigTable* t = fc()) t->reload();
    generation.fetch_add(1);
}

void broadcast_font_change(const fs::path& folder, std::chrono::milliseconds timeout) {
    SpawnOptions opts;
    opts.argv = {"fc-cache", folder.string()};
    opts.pipe_stdout = false;
    opts.pipe_stderr = false;
    (void)run_process(opts, timeout);
}

std::vector<FontFace> list_font_faces() {
    std::vector<FontFace> out;
    std::lock_guard lock(fc_lock());
    if (const FontconfigTable* t = fc()) t->list_faces(out);
    return out;
}

std::vector<std::string> font_styles_of(const std::string& family) {
    std::vector<std::string> out;
    std::lock_guard lock(fc_lock());
    if (const FontconfigTable* t = fc()) t->styles_of(family.c_str(), out);
    return out;
}

uint64_t fonts_generation() {
    // Folder checks cost a stat per font folder: at most once a second.
    static std::chrono::steady_clock::time_point last_check{};
    std::lock_guard lock(fc_lock());
    const auto now = std::chrono::steady_clock::now();
    if (now - last_check >= std::chrono::seconds(1)) {
        last_check = now;
        if (const FontconfigTable* t = fc(); t && !t->up_to_date()) {
            t->reload();
            generation.fetch_add(1);
        }
    }
    return generation.load();
}

FontValues read_font_values(const fs::path& store) {
    FontValues out;
    std::ifstream in(store, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        out.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return out;
}

Status set_font_value(const fs::path& store, const std::string& name, const std::string& data) {
    if (name.empty() || !holdable(name) || !holdable(data)) return fail(os_error(name, EINVAL));
    FontValues values = read_font_values(store);
    bool found = false;
    for (auto& [n, d] : values)
        if (n == name) {
            d = data;
            found = true;
        }
    if (!found) values.emplace_back(name, data);
    return write_values(store, values);
}

Status delete_font_value(const fs::path& store, const std::string& name) {
    FontValues values = read_font_values(store);
    auto before = values.size();
    std::erase_if(values, [&](const auto& v) { return v.first == name; });
    if (values.size() == before) return fail("нет такого значения");
    return write_values(store, values);
}

}  // namespace cv::platform
