#include "cutout/save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <mutex>
#include <vector>

#include "core/base64.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/text.h"
#include "cutout/engine_run.h"
#include "cutout/foundation.h"
#include "cutout/state.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace cv::cutout {

namespace {

constexpr size_t kMaxPictureBytes = 125'829'120;
constexpr size_t kMaxEditBytes = 314'572'800;
constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

std::mutex g_clip_mu;
ClipboardPngReader g_clip_reader;

std::optional<std::string> read_clipboard() {
    {
        std::lock_guard lock(g_clip_mu);
        if (g_clip_reader) return g_clip_reader();
    }
    return std::nullopt;
}

// Writes a file that did not exist (a name taken meanwhile is never
// overwritten); 0 or the errno. A failed write leaves no partial file.
int write_new(const fs::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = n < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(path.c_str());
            return e;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(path.c_str());
        return e;
    }
    return 0;
}

// The bytes under the first free name of `base` in `folder`.
Result<std::string> write_free_name(const fs::path& folder, const std::string& base,
                                    std::string_view bytes) {
    for (int tries = 0; tries < 100; ++tries) {
        fs::path path = unique_paste_name(folder, base);
        int e = write_new(path, bytes);
        if (e == EEXIST) continue;
        if (e != 0) return fail(platform::os_error_text(e));
        return utf8_lossy(path_to_string(path));
    }
    return fail(platform::os_error_text(EEXIST));
}

// The first `n` characters of the trimmed name when that is a valid file
// name, else `fallback`.
std::string base_name(const std::string& name, size_t n, std::string fallback) {
    std::string cut = cut_chars(trim_space(name), n);
    return is_valid_file_name(cut) ? cut : fallback;
}

std::string local_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H-%M-%S", &tm);
    return buf;
}

bool is_hex_id(std::string_view id) {
    if (id.size() != 16) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

}  // namespace

void set_clipboard_png_reader(ClipboardPngReader reader) {
    std::lock_guard lock(g_clip_mu);
    g_clip_reader = std::move(reader);
}

std::optional<std::string> decode_png_data(std::string_view data, size_t max_bytes) {
    auto bytes = base64_decode(trim_space(data));
    if (!bytes || bytes->size() < 8 || !bytes->starts_with(kPngSignature) ||
        bytes->size() > max_bytes)
        return std::nullopt;
    return bytes;
}

fs::path unique_paste_name(const fs::path& folder, std::string_view base) {
    auto taken = [](const fs::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0;
    };
    fs::path candidate = folder / (std::string(base) + ".png");
    for (uint64_t n = 2; taken(candidate); ++n)
        candidate = folder / (std::string(base) + " " + std::to_string(n) + ".png");
    return candidate;
}

void keep_newest_files(const fs::path& folder, size_t keep) {
    struct Entry {
        int64_t time_ns;
        fs::path path;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        entries.push_back(
            {static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
             it->path()});
    }
    if (entries.size() <= keep) return;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.time_ns < b.time_ns; });
    for (size_t i = 0; i < entries.size() - keep; ++i) {
        // Files only: a folder stays, and nothing else is taken in its place.
        ::unlink(entries[i].path.c_str());
    }
}

Result<std::string> cutout_save(const std::string& data, const std::string& name) {
    auto bytes = decode_png_data(data, kMaxPictureBytes);
    if (!bytes) return fail("bad");
    std::string base = base_name(name, 80, "Стикер");
    fs::path dir = cutout_output_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) return fail("no_dir");
    return write_free_name(dir, base, *bytes);
}

Result<std::string> cutout_paste() {
    auto bytes = read_clipboard();
    if (!bytes) return fail("empty");
    auto dir = cutout_work_dir("paste");
    if (!dir) return fail("no_dir");
    keep_newest_files(*dir, 29);
    return write_free_name(*dir, "Вставка " + local_stamp(), *bytes);
}

Result<std::string> cutout_frame_save(const std::string& data, const std::string& name) {
    auto bytes = decode_png_data(data, kMaxPictureBytes);
    if (!bytes) return fail("bad");
    auto dir = cutout_work_dir("paste");
    if (!dir) return fail("no_dir");
    keep_newest_files(*dir, 29);
    std::string cut = cut_chars(trim_space(name), 60);
    std::string base =
        !cut.empty() && is_valid_file_name(cut) ? "Кадр — " + cut : std::string("Кадр");
    return write_free_name(*dir, base, *bytes);
}

Result<std::string> cutout_edit_save(const std::string& id, const std::string& data) {
    if (!is_hex_id(id)) return fail("bad");
    auto bytes = decode_png_data(data, kMaxEditBytes);
    if (!bytes) return fail("bad");
    auto work = cutout_work_dir("work");
    if (!work) return fail("no_dir");
    // Job folders are named in lower case.
    const fs::path folder = *work / to_lower(id);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("bad");
    // Two edits within one millisecond: the later takes the next one.
    fs::path path;
    uint64_t ms = unix_millis();
    for (int e = EEXIST; e == EEXIST; ++ms) {
        path = folder / ("cut_" + std::to_string(ms) + ".png");
        e = write_new(path, *bytes);
        if (e != 0 && e != EEXIST) return fail(platform::os_error_text(e));
    }
    const std::string text = path_to_string(path);

    // The older cuts go only once info.json names the new one, so the cache
    // never points at a deleted file.
    bool may_sweep = true;
    const fs::path info = folder / "info.json";
    if (auto raw = read_file(info)) {
        if (auto value = json::parse(*raw); value && (value->is_object() || value->is_null())) {
            if (value->is_null()) *value = Json::object();
            (*value)["cut"] = text;
            may_sweep = static_cast<bool>(write_file_atomic(info, json::dump(*value)));
        } else if (value) {
            may_sweep = false;  // some other JSON: left as it is, and so are its files
        }
    }
    if (may_sweep) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (!is_valid_utf8(name) || !name.starts_with("cut_") || !name.ends_with(".png"))
                continue;
            if (it->path() == path) continue;
            std::error_code del;
            fs::remove(it->path(), del);
        }
    }
    return utf8_lossy(text);
}

Result<Json> cutout_upscale(const std::string& data) {
    auto bytes = decode_png_data(data, kMaxPictureBytes);
    if (!bytes) return fail("read");
    auto engine = find_cutout_engine();
    if (!engine) return fail("no_engine");
    auto model = upscale_model_path(*engine);
    if (!model) return fail("no_model");
    auto up = cutout_work_dir("up");
    if (!up) return fail("no_dir");
    keep_newest_files(*up, 7);

    // The input copy is made fresh (never through an existing name or link
    // in the shared temporary folder); a taken name moves to the next
    // millisecond, and so does its result.
    const fs::path tmp = platform::temp_dir();
    uint64_t ms = unix_millis();
    fs::path input, result;
    int fd = -1;
    for (int tries = 0; tries < 1000; ++tries, ++ms) {
        input = tmp / ("cv_up_" + std::to_string(ms) + ".png");
        result = *up / ("x2_" + std::to_string(ms) + ".png");
        struct stat st {};
        if (::lstat(result.c_str(), &st) == 0) continue;
        fd = ::open(input.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) return fail(platform::os_error_text(errno));
    size_t done = 0;
    while (done < bytes->size()) {
        ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = errno;
            ::close(fd);
            ::unlink(input.c_str());
            return fail(platform::os_error_text(e));
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);

    const auto started = std::chrono::steady_clock::now();
    Result<Json> outcome = fail("unknown");
    auto on_line = [&](std::string_view line) {
        if (line.starts_with("P ")) {
            double p = progress_value(line.substr(2));
            Json payload = Json::object();
            payload["p"] = std::isfinite(p) ? Json(p) : Json(nullptr);
            emit_event("cutout-up-progress", payload);
            return;
        }
        if (line.starts_with("OK ")) {
            auto fields = split(line.substr(3), '\t');
            std::error_code ec;
            if (!fs::exists(result, ec)) {
                outcome = fail("unknown");
                return;
            }
            Json r = Json::object();
            r["path"] = utf8_lossy(path_to_string(result));
            r["w"] = int_field(fields, 1);
            r["h"] = int_field(fields, 2);
            outcome = std::move(r);
            return;
        }
        if (line.starts_with("ERR ")) {
            std::string_view rest = line.substr(4);
            app_log("cutout x2: " + std::string(rest));
            std::string word = first_word(rest);
            outcome = fail(word == "memory" || word == "read" || word == "model"
                               ? word
                               : std::string("unknown"));
        }
    };
    auto run = run_engine_lines(*engine,
                                {"--upscale", path_to_string(input), path_to_string(result),
                                 "--model", path_to_string(*model)},
                                on_line);
    ::unlink(input.c_str());
    if (!run.started) return fail("no_engine");
    if (run.timed_out) {
        app_log("cutout x2: движок не ответил вовремя, остановлен");
        return fail("timeout");
    }
    if (outcome) {
        double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        app_log("cutout x2: " + one_decimal(secs) + " с");
    }
    return outcome;
}

}  // namespace cv::cutout
