#include "sfx/drag.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include "cloud/named_copy.h"
#include "core/app_state.h"
#include "core/events.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/owned_files.h"
#include "core/placed_media.h"
#include "core/regular_file.h"
#include "core/text.h"
#include "media/media.h"
#include "platform/file_drag.h"
#include "platform/process.h"
#include "sfx/keys.h"
#include "sfx/wav.h"

namespace cv::sfx {

namespace fs = std::filesystem;

namespace {

struct Shared {
    std::mutex mu;  // guards the state, the settings below and the thread count
    uint8_t state = 0;
    std::optional<std::string> crop_tool;
    std::chrono::milliseconds crop_timeout = kCropToolTimeout;
    std::chrono::milliseconds wait = std::chrono::seconds(10);
    int threads = 0;
    std::condition_variable idle;
};
Shared& shared() {
    // Never destroyed: drag-out threads may still wait on it at exit.
    static Shared& s = *new Shared;
    return s;
}
std::atomic<uint64_t>& generation() {
    static std::atomic<uint64_t> g{0};
    return g;
}

void say(const std::string& line) {
    std::cout << line << std::endl;
}

// Shortest text that reads back as the same double, never with an exponent.
std::string number_text(double v) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

// A name in the exports folder that nothing holds yet, so a crop never
// replaces a file it did not create (a user's export, the source itself).
fs::path free_name(const fs::path& folder, const std::string& file_name) {
    const std::string stem = file_stem(file_name);
    for (int n = 1;; ++n) {
        fs::path p = folder / (n == 1 ? file_name : stem + " (" + std::to_string(n) + ").wav");
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(p, ec))) return p;
    }
}

std::string crop_file_name(const std::optional<std::string>& target) {
    if (target && is_valid_file_name(*target)) {
        auto dot = target->rfind('.');
        return (dot == std::string::npos ? *target : target->substr(0, dot)) + ".wav";
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return "corvanta_crop_" + std::to_string(ms) + ".wav";
}

Status own_crop(const std::string& source, double start, double duration, const fs::path& crop) {
    if (!(duration > 0)) return fail("пустой кусок");
    auto clip = media::decode_audio_clip(source, start, duration);
    if (!clip) return fail(clip.error());
    const uint64_t frames = clip->frames();
    const uint64_t fade = std::min<uint64_t>(clip->sample_rate / 500, frames / 2);
    return write_wav_file(*clip, 0, frames, start > 0.001 ? fade : 0, fade, crop);
}

std::string crop_tool() {
    {
        std::lock_guard lock(shared().mu);
        if (shared().crop_tool) return *shared().crop_tool;
    }
    if (auto self = platform::running_program_path()) {
        fs::path beside = self->parent_path() / "ffmpeg";
        std::error_code ec;
        if (fs::is_regular_file(beside, ec)) return beside.string();
    }
    return "ffmpeg";
}

// The last line ffmpeg wrote that says something (its banner comes first).
std::string last_line(const std::string& text) {
    size_t end = text.size();
    while (end > 0) {
        while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == ' '))
            --end;
        size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        if (end > start) return text.substr(start, end - start);
        end = start;
    }
    return {};
}

Status ffmpeg_crop(const std::string& source, double start, double duration, const fs::path& crop) {
    platform::SpawnOptions o;
    o.argv = {crop_tool(),           "-y",         "-i", source, "-ss", number_text(start), "-t",
              number_text(duration), crop.string()};
    std::chrono::milliseconds timeout;
    {
        std::lock_guard lock(shared().mu);
        timeout = shared().crop_timeout;
    }
    auto r = platform::run_process(o, timeout);
    if (!r) {
        say(">>> FFMPEG EXEC ERROR: " + r.error());
        return fail(r.error());
    }
    if (r->exit_code == 0 && !r->timed_out) {
        say(">>> CROP CREATED (ffmpeg): " + crop.string());
        return {};
    }
    std::string err = utf8_lossy(r->err);
    const std::string late =
        std::string("ffmpeg не ответил за ") + std::to_string(timeout.count() / 1000) + " с";
    if (r->timed_out) err += (err.empty() ? "" : "\n") + late;
    say(">>> FFMPEG ERROR: " + err);
    // What it left at the crop's fresh name is ours to remove.
    std::error_code ec;
    fs::remove(crop, ec);
    if (r->timed_out) return fail(late);
    std::string line = last_line(err);
    return fail(line.empty() ? "ffmpeg ended with code " + std::to_string(r->exit_code) : line);
}

struct DragJob {
    std::string window;
    std::string file;
    uint64_t generation = 0;
    std::optional<std::string> cleanup;
};

void drag_out_thread(DragJob job) {
    install_thread_signal_stack();
    auto& s = shared();
    std::chrono::milliseconds wait;
    {
        std::lock_guard lock(s.mu);
        wait = s.wait;
    }
    const auto started = std::chrono::steady_clock::now();
    bool dragged = false;
    for (;;) {
        if (std::chrono::steady_clock::now() - started >= wait) break;
        if (generation().load() != job.generation) break;
        uint8_t state;
        {
            std::lock_guard lock(s.mu);
            state = s.state;
        }
        if (state == 3) break;
        if (state == 2) {
            say(">>> DROPPING FILE: " + job.file);
            drag_out_active().store(true);
            auto outcome = platform::run_file_drag(job.window, job.file);
            drag_out_active().store(false);
            dragged = true;
            if (outcome.ran) emit_event("cv-drag-done", Json{{"dropped", outcome.dropped}});
            // Dropped into an editor: a timeline may use it from now on.
            if (outcome.dropped) mark_media_placed(job.file);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        std::lock_guard lock(s.mu);
        // Crop names are never reused while their file is there (free_name),
        // so this is never the file a newer request is about to drag.
        if (!dragged && job.cleanup) (void)remove_owned_file(*job.cleanup);
        if (generation().load() == job.generation) s.state = 0;
        --s.threads;
    }
    s.idle.notify_all();
}

}  // namespace

uint64_t begin_drag_preparation() {
    std::lock_guard lock(shared().mu);
    shared().state = 1;
    return generation().fetch_add(1) + 1;
}

Status prepare_drag_sequence(const DragRequest& request, const std::string& window, uint64_t gen) {
    const std::string& source = request.path;
    // Nothing is dragged: the waiting this preparation began ends, unless a
    // newer one took over meanwhile.
    auto give_up = [gen] {
        std::lock_guard lock(shared().mu);
        if (generation().load() == gen) shared().state = 0;
    };
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) {
        const int err = errno;
        say(">>> ERROR: Source file not found: " + source);
        give_up();
        // "Gone" and "can't look" are different things to tell the user.
        if (err == ENOENT || err == ENOTDIR) return fail(std::string("Файл не найден"));
        return fail("Файл не открывается: " + std::string(std::strerror(err)));
    }
    // A pipe, socket or device is never handed on, copied or cut: reading
    // one could wait for good.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        say(">>> ERROR: Source is not a regular file: " + source);
        give_up();
        return fail("not a regular file: " + not_regular_text(st.st_mode));
    }
    std::string file = source;
    bool cropped_run = false;
    if (request.crop_start && request.crop_duration) {
        cropped_run = true;
        const double start = *request.crop_start;
        const double duration = *request.crop_duration;
        say(">>> PREPARING CROP: " + source + " (Start: " + number_text(start) +
            ", Dur: " + number_text(duration) + ")");
        std::error_code ec;
        const fs::path exports(export_dir());
        fs::create_directories(exports, ec);
        const fs::path crop = free_name(exports, crop_file_name(request.target_name));
        auto own = own_crop(source, start, duration, crop);
        if (own) {
            say(">>> CROP CREATED: " + crop.string());
            file = crop.string();
        } else {
            say(">>> CROP (свой) не вышел: " + own.error() + " — пробую ffmpeg");
            auto tool = ffmpeg_crop(source, start, duration, crop);
            if (!tool) {
                // The page decides what then: it drags the whole file and says so.
                give_up();
                return fail("Кусок не вырезан: " + own.error() + "; ffmpeg: " + tool.error());
            }
            file = crop.string();
        }
    } else if (auto named = make_cloud_named_copy(source, true)) {
        file = *named;
    }
    DragJob job{window, file, gen, std::nullopt};
    if (cropped_run && file != source) {
        // A crop in the export folder, which the user uses too: on the record
        // of the program's files, and taken out again only through it.
        (void)record_owned_file(file, OwnedUse::kept);
        job.cleanup = file;
    }
    say(">>> READY TO DRAG (FINAL): " + file);
    {
        std::lock_guard lock(shared().mu);
        ++shared().threads;
    }
    std::thread(drag_out_thread, std::move(job)).detach();
    return {};
}

Status prepare_drag_sequence(const DragRequest& request, const std::string& window) {
    return prepare_drag_sequence(request, window, begin_drag_preparation());
}

void confirm_drag() {
    std::lock_guard lock(shared().mu);
    if (shared().state == 1) shared().state = 2;
}

void cancel_drag() {
    std::lock_guard lock(shared().mu);
    shared().state = 3;
}

uint8_t drag_state() {
    std::lock_guard lock(shared().mu);
    return shared().state;
}

void set_crop_tool_for_tests(std::optional<std::string> program,
                             std::chrono::milliseconds timeout) {
    std::lock_guard lock(shared().mu);
    shared().crop_tool = std::move(program);
    shared().crop_timeout = timeout;
}

void set_drag_wait_for_tests(std::chrono::milliseconds wait) {
    std::lock_guard lock(shared().mu);
    shared().wait = wait;
}

bool wait_drag_threads_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(shared().mu);
    return shared().idle.wait_for(lock, limit, [] { return shared().threads == 0; });
}

}  // namespace cv::sfx
