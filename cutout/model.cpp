#include "cutout/model.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/env.h"
#include "core/events.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/text.h"
#include "cutout/foundation.h"
#include "cutout/state.h"
#include "net/transfer.h"
#include "platform/process.h"
#include "service/http.h"
#include "service/identity.h"

namespace cv::cutout {

namespace {

constexpr uint64_t kSpareBytes = 314'572'800;
constexpr auto kProgressEvery = std::chrono::milliseconds(250);

std::mutex g_settings_mu;
std::optional<ModelDownloadSettings> g_settings_override;
std::function<std::optional<uint64_t>(const fs::path&)> g_free_space;

std::optional<uint64_t> free_space(const fs::path& p) {
    {
        std::lock_guard lock(g_settings_mu);
        if (g_free_space) return g_free_space(p);
    }
    return free_space_for_path(p);
}

// Holds the busy flag from a successful exchange until every way out.
struct BusyRelease {
    ~BusyRelease() { cutout_model_busy().store(false); }
};

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

uint64_t size_of(const fs::path& p) {
    std::error_code ec;
    auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

// The model from the first source that answers, resumed by range after a
// break while each try brings new bytes (or up to `stalled_resumes` that
// bring none); kept only with the published SHA-256.
Result<Json> download(const fs::path& dir) {
    const auto s = model_download_settings();
    const fs::path part = dir / (std::string(kModelName) + ".part");
    remove_quietly(part);
    net::Request r;
    r.user_agent = service::kUserAgent;
    r.connect_timeout = s.connect_timeout;
    r.total_timeout = s.total_timeout;
    r.redirects = net::Redirects::protocols;
    r.protocols = "http,https";
    auto last_event = std::chrono::steady_clock::now();
    uint64_t got = 0;
    r.progress = [&](uint64_t done, uint64_t) {
        got = done;
        auto now = std::chrono::steady_clock::now();
        if (now - last_event <= kProgressEvery) return;
        last_event = now;
        emit_event("cutout-model-progress", Json{{"got", done}, {"total", kModelSize}});
    };
    net::FileRule rule;
    rule.target = dir / kModelName;
    rule.part = part;
    rule.resume = true;
    rule.keep_part = true;
    rule.sha256 = s.digest;
    rule.allow_empty = true;  // the sum decides

    std::optional<net::Result<net::Saved>> result;
    for (const auto& url : cutout_model_urls()) {
        if (url.empty()) continue;
        r.url = url;
        auto once = net::download(r, rule);
        int stalled = 0;
        // Broken off mid-body (a cut, or the request's time-out on a slow
        // link): go on from the bytes there.
        while (
            !once && stalled < s.stalled_resumes && size_of(part) > 0 &&
            (once.error().fault == net::Fault::cut || once.error().fault == net::Fault::timeout ||
             once.error().fault == net::Fault::stalled || once.error().fault == net::Fault::net ||
             once.error().fault == net::Fault::status)) {
            const uint64_t before = size_of(part);
            once = net::download(r, rule);
            stalled = size_of(part) > before ? 0 : stalled + 1;
        }
        // A source that sent a body is the one; one that sent none, the next.
        const bool answered = once || size_of(part) > 0 || once.error().fault == net::Fault::sum ||
                              once.error().fault == net::Fault::space ||
                              once.error().fault == net::Fault::disk;
        result = std::move(once);
        if (answered) break;
        remove_quietly(part);
    }
    if (!result) return fail("net");
    if (!*result) {
        const net::Error& e = result->error();
        remove_quietly(part);
        switch (e.fault) {
            case net::Fault::space:
                return fail("space");
            case net::Fault::disk:
                return fail(e.os_error ? platform::os_error_text(e.os_error) : "space");
            case net::Fault::sum:
                app_log("cutout: нейросеть пришла битой (" + std::to_string(got) + " байт)");
                return fail("sum");
            default:
                return fail("net");
        }
    }
    remove_quietly(dir / "cutout.onnx");
    const uint64_t size = (*result)->size;
    emit_event("cutout-model-progress", Json{{"got", size}, {"total", kModelSize}, {"done", true}});
    app_log("cutout: нейросеть скачана (" + std::to_string(size / 1'048'576) + " МБ)");
    return Json();
}

}  // namespace

ModelDownloadSettings model_download_settings() {
    {
        std::lock_guard lock(g_settings_mu);
        if (g_settings_override) return *g_settings_override;
    }
    ModelDownloadSettings s;
    s.digest = CV_CUTOUT_MODEL_SHA256;
    s.release_url = CV_CUTOUT_MODEL_RELEASE_URL;
    if (auto v = env_utf8("CV_CUTOUT_MODEL_SHA256")) s.digest = to_lower(*v);
    if (auto v = env_utf8("CV_CUTOUT_MODEL_URL")) s.release_url = *v;
    return s;
}

void set_model_download_settings_for_tests(std::optional<ModelDownloadSettings> settings) {
    std::lock_guard lock(g_settings_mu);
    g_settings_override = std::move(settings);
}

void set_free_space_probe_for_tests(
    std::function<std::optional<uint64_t>(const std::filesystem::path&)> probe) {
    std::lock_guard lock(g_settings_mu);
    g_free_space = std::move(probe);
}

std::vector<std::string> cutout_model_urls() {
    return {service::service_url("studio/modules/cutout/birefnet_general.onnx"),
            model_download_settings().release_url};
}

Result<Json> cutout_model_get() {
    if (cutout_model_path()) return cutout_state();
    if (model_download_settings().digest.empty()) return fail("no_digest");
    if (cutout_model_busy().exchange(true)) return fail("busy");
    {
        BusyRelease release;
        auto dir = cutout_model_dir();
        if (!dir) return fail("no_dir");
        std::error_code ec;
        fs::create_directories(*dir, ec);
        if (ec) return fail(ec.message());
        if (auto freeb = free_space(*dir); freeb && *freeb < kModelSize + kSpareBytes)
            return fail("space");
        auto done = download(*dir);
        if (!done) return fail(done.error());
    }
    return cutout_state();
}

Result<Json> cutout_model_delete() {
    if (cutout_model_busy().load()) return fail("busy");
    auto dir = cutout_model_dir();
    if (!dir) return fail("no_dir");
    for (std::string name :
         {std::string(kModelName), std::string(kModelName) + ".part", std::string("cutout.onnx")}) {
        fs::path p = *dir / name;
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) continue;
        std::error_code ec;
        fs::remove(p, ec);
        if (ec) return fail(ec.message());
    }
    app_log("cutout: нейросеть удалена из «Модулей»");
    return cutout_state();
}

}  // namespace cv::cutout
