#include "emoji/anim.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/events.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/locked.h"
#include "core/log.h"
#include "core/text.h"
#include "emoji/engine.h"
#include "emoji/render.h"
#include "modules/helper.h"
#include "platform/process.h"

namespace cv::emoji {

namespace {

constexpr uint32_t kMaxFrames = 1800;
constexpr size_t kMaxFrameBytes = size_t(64) << 20;

std::atomic<int64_t> g_outcome_wait_ms{180'000};
std::atomic<int64_t> g_exit_wait_ms{30'000};

// The one-message channel from the reading thread to the finish wait.
struct Outcome {
    std::mutex m;
    std::condition_variable cv;
    bool sent = false;
    std::string code;  // empty: success
};

struct AnimJob {
    pid_t pid = -1;
    std::shared_ptr<Outcome> outcome;
    std::string sig;
    fs::path out, dir;
    std::chrono::steady_clock::time_point started;
};

// The one animation being rendered.
Locked<std::optional<AnimJob>>& slot() {
    // Never destroyed: threads still running at exit use it.
    static Locked<std::optional<AnimJob>>& s = *new Locked<std::optional<AnimJob>>;
    return s;
}

// The job of `sig`, taken out of the slot; none when another one holds it.
std::optional<AnimJob> take_job(std::string_view sig) {
    return slot().with([&](std::optional<AnimJob>& job) {
        std::optional<AnimJob> out;
        if (job && job->sig == sig) out = std::exchange(job, std::nullopt);
        return out;
    });
}

std::string os_text(const std::error_code& ec) {
    return platform::os_error_text(ec.value());
}

std::string index_name(uint32_t i) {
    return fmt::format("{:05d}", i);
}

void kill_anim_engine(AnimJob job) {
    platform::kill_process_tree(job.pid);
    platform::wait_process(job.pid);
    std::error_code ec;
    fs::remove_all(job.dir, ec);
}

void anim_render_thread(int fd, std::shared_ptr<Outcome> outcome, std::string sig) {
    install_thread_signal_stack();
    std::string code = "render";
    LineSplitter lines;
    auto on_line = [&](std::string_view line) {
        EngineLine l = parse_engine_line(line);
        if (l.kind == EngineLine::progress) {
            Json payload = Json::object();
            payload["sig"] = sig;
            payload["p"] = l.p;
            emit_event("anim-progress", payload);
        } else if (l.kind == EngineLine::ok) {
            code.clear();
        } else if (l.kind == EngineLine::err) {
            app_log("anim: " + sig + " — " + l.rest);
            code = l.rest.starts_with("no_engine") ? "no_engine" : "render";
        }
    };
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        lines.feed(std::string_view(buf, static_cast<size_t>(n)), on_line);
    }
    lines.finish(on_line);
    ::close(fd);
    std::lock_guard lock(outcome->m);
    outcome->sent = true;
    outcome->code = code;
    outcome->cv.notify_all();
}

Result<AnimJob> start_anim_engine(const EngineCommand& command, const fs::path& dir,
                                  const fs::path& out, uint32_t fps, uint32_t w, uint32_t h,
                                  const std::string& sig) {
    modules::wait_helper_replacement(100);
    if (!prepare_engine(command)) return fail("no_engine");
    const auto o = modules::engine_line_options(command.program, command.args,
                                                anim_engine_arguments(dir, out, fps, w, h), false);
    auto child = platform::spawn_process(o);
    if (!child) return fail("no_engine");
    AnimJob job{child->pid, std::make_shared<Outcome>(),     sig, out,
                dir,        std::chrono::steady_clock::now()};
    std::thread(anim_render_thread, child->stdout_fd, job.outcome, sig).detach();
    return job;
}

Status finish_wait(AnimJob job, uint32_t frames) {
    std::optional<std::string> code;
    {
        std::unique_lock lock(job.outcome->m);
        job.outcome->cv.wait_for(lock, std::chrono::milliseconds(g_outcome_wait_ms.load()),
                                 [&] { return job.outcome->sent; });
        if (job.outcome->sent) code = job.outcome->code;
    }
    bool success = code && code->empty();
    if (!success) {
        platform::kill_process_tree(job.pid);
        platform::wait_process(job.pid);
    } else {
        // The engine said OK and closed its output: give it a bounded while to exit.
        auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(g_exit_wait_ms.load());
        if (!platform::wait_process_until(job.pid, until)) {
            platform::kill_process_tree(job.pid);
            platform::wait_process(job.pid);
        }
    }
    Status result;
    if (!success) {
        result = fail(code && !code->empty() ? *code : "render");
    } else {
        std::error_code ec;
        auto bytes = fs::file_size(job.out, ec);
        if (ec || bytes == 0) {
            result = fail("render");
        } else {
            double secs =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - job.started)
                    .count();
            app_log(fmt::format("anim: {} — {} кадров, {:.1f} с", job.sig, frames, secs));
        }
    }
    std::error_code ec;
    fs::remove_all(job.dir, ec);
    return result;
}

}  // namespace

void set_anim_waits_for_tests(std::chrono::milliseconds outcome, std::chrono::milliseconds exit) {
    g_outcome_wait_ms = outcome.count();
    g_exit_wait_ms = exit.count();
}

bool is_valid_anim_sig(std::string_view sig) {
    if (sig.size() < 8 || sig.size() > 64) return false;
    for (char c : sig) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::optional<fs::path> anim_work_dir(std::string_view sub) {
    auto root = studio_data_dir();
    if (!root) return std::nullopt;
    fs::path dir = *root / "anim" / std::string(sub);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

std::string anim_output_name(std::string_view name) {
    std::string stem = output_stem(name, "");
    if (stem.empty() || !is_valid_file_name(stem)) return "Анимация";
    return stem;
}

std::vector<std::string> anim_engine_arguments(const fs::path& dir, const fs::path& out,
                                               uint32_t fps, uint32_t w, uint32_t h) {
    uint32_t rate = std::clamp<uint32_t>(fps, 1, 60);
    return {path_to_string(dir),
            path_to_string(out),
            "--fps",
            std::to_string(rate),
            "--size",
            fmt::format("{}x{}", w, h),
            "--wait"};
}

std::optional<std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t pad = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '+' || c == '/';
        if (c == '=') {
            if (i + 2 < text.size()) return std::nullopt;
            ++pad;
        } else if (!alpha || pad) {
            return std::nullopt;
        }
    }
    if (text.empty()) return std::string();
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

Json anim_state() {
    Json out = Json::object();
    out["engine"] = locate_python_helper(anim_feature()).has_value();
    auto dir = anim_work_dir("out");
    out["dir"] = dir ? Json(path_to_string(*dir)) : Json(nullptr);
    return out;
}

Result<Json> anim_cached(const AnimCachedArgs& a) {
    if (!is_valid_anim_sig(a.sig)) return fail("bad");
    auto out = anim_work_dir("out");
    if (!out) return fail("no_dir");
    fs::path folder = *out / a.sig;
    auto reused = reuse_output(folder, "mov", folder / (anim_output_name(a.name) + ".mov"));
    if (!reused) return Json(nullptr);
    return Json(path_to_string(*reused));
}

Status anim_begin(const AnimBeginArgs& a) {
    if (!is_valid_anim_sig(a.sig) || a.w < 16 || a.w > 8192 || a.h < 16 || a.h > 8192)
        return fail("bad");
    slot().with([](std::optional<AnimJob>& job) {
        if (!job) return;
        AnimJob old = std::move(*job);
        job.reset();
        kill_anim_engine(std::move(old));
    });
    auto work = anim_work_dir("work");
    if (!work) return fail("no_dir");
    {
        std::error_code ec;
        auto now = fs::file_time_type::clock::now();
        for (fs::directory_iterator it(*work, ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            std::error_code tc;
            auto t = it->last_write_time(tc);
            bool stale = !tc && (t > now || now - t > std::chrono::seconds(3600));
            if (stale || path_to_string(it->path().filename()) == a.sig) {
                std::error_code rc;
                fs::remove_all(it->path(), rc);
            }
        }
    }
    fs::path dir = *work / a.sig;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(os_text(ec));
    auto out = anim_work_dir("out");
    if (!out) return fail("no_dir");
    fs::create_directories(*out / a.sig, ec);
    if (ec) return fail(os_text(ec));
    fs::path movie = *out / a.sig / (anim_output_name(a.name) + ".mov");
    auto engine = locate_python_helper(anim_feature());
    if (!engine) return fail("no_engine");
    auto job = start_anim_engine(*engine, dir, movie, a.fps, a.w, a.h, a.sig);
    if (!job) return fail(job.error());
    slot().set(std::move(*job));
    return {};
}

Status anim_frame(const AnimFrameArgs& a) {
    if (!is_valid_anim_sig(a.sig) || a.i >= kMaxFrames) return fail("bad");
    auto bytes = decode_base64(trim_space(a.data));
    static constexpr std::string_view kPng("\x89PNG\r\n\x1a\n", 8);
    if (!bytes || bytes->size() <= 7 || !bytes->starts_with(kPng) || bytes->size() > kMaxFrameBytes)
        return fail("bad");
    auto work = anim_work_dir("work");
    if (!work) return fail("no_dir");
    fs::path dir = *work / a.sig;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return fail("no_job");
    int32_t x = std::clamp(a.x, -8192, 8192), y = std::clamp(a.y, -8192, 8192);
    std::string stem = index_name(a.i);
    if (auto w = write_file_direct(dir / (stem + ".pos"), fmt::format("{} {}", x, y)); !w) return w;
    fs::path part = dir / (stem + ".part");
    if (auto w = write_file_direct(part, *bytes); !w) return w;
    fs::rename(part, dir / (stem + ".png"), ec);
    if (ec) return fail(os_text(ec));
    return {};
}

Result<Json> anim_finish(const AnimFinishArgs& a) {
    if (!is_valid_anim_sig(a.sig) || a.frames < 1 || a.frames > kMaxFrames) return fail("bad");
    std::optional<AnimJob> job = take_job(a.sig);
    if (!job) return fail("no_job");
    fs::path part = job->dir / "END.part";
    auto w = write_file_direct(part, std::to_string(a.frames));
    std::error_code ec;
    if (w) fs::rename(part, job->dir / "END", ec);
    if (!w || ec) {
        // Without its end marker the engine would wait for frames for ever.
        std::string text = w ? os_text(ec) : w.error();
        kill_anim_engine(std::move(*job));
        return fail(text);
    }
    fs::path keep = job->out.parent_path();
    fs::path movie = job->out;
    auto done = finish_wait(std::move(*job), a.frames);
    if (!done) return fail(done.error());
    std::thread(anim_cache_trim_thread, keep).detach();
    Json out = Json::object();
    out["path"] = path_to_string(movie);
    return out;
}

void anim_cancel(const std::string& sig) {
    slot().with([&](std::optional<AnimJob>& job) {
        if (!job || job->sig != sig) return;
        AnimJob old = std::move(*job);
        job.reset();
        kill_anim_engine(std::move(old));
    });
}

bool anim_job_open(std::string_view sig) {
    return slot().with([&](const std::optional<AnimJob>& job) { return job && job->sig == sig; });
}

void anim_cache_trim_thread(fs::path keep) {
    install_thread_signal_stack();
    if (auto cache = anim_work_dir("out")) trim_output_cache(*cache, keep);
}

}  // namespace cv::emoji
