#include "cutout/model.h"

#include <openssl/evp.h>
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
#include "platform/process.h"
#include "service/curl.h"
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

struct Digest {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    bool restart() { return ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1; }
    void feed(const char* data, size_t n) { EVP_DigestUpdate(ctx.get(), data, n); }
    std::string hex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        EVP_DigestFinal_ex(ctx.get(), md, &len);
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out;
        for (unsigned i = 0; i < len; ++i) {
            out += kHex[md[i] >> 4];
            out += kHex[md[i] & 15];
        }
        return out;
    }
};

// One download into the .part file, across the requests it takes.
struct Download {
    fs::path part;
    FILE* out = nullptr;
    Digest digest;
    uint64_t got = 0;
    std::chrono::steady_clock::time_point last_event;
    // Per request:
    long status = 0;
    int64_t range_start = -1;  // Content-Range's first byte, -1 when none
    bool accepted = false;     // a 2xx answer whose body is taken
    bool write_failed = false;
    std::string open_error;
    bool resuming = false;
};

void emit_progress(const Download& d, bool done) {
    Json payload = Json::object();
    payload["got"] = d.got;
    payload["total"] = kModelSize;
    if (done) payload["done"] = true;
    emit_event("cutout-model-progress", payload);
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* d = static_cast<Download*>(user);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        // A new answer (after a redirect): start over with its headers.
        d->range_start = -1;
        size_t sp = line.find(' ');
        d->status = sp == std::string_view::npos
                        ? 0
                        : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
        return size * n;
    }
    std::string lower = to_lower(line.substr(0, std::min<size_t>(line.size(), 14)));
    if (lower.starts_with("content-range:")) {
        std::string_view v = trim_ascii(line.substr(14));
        if (v.starts_with("bytes ")) d->range_start = std::atoll(std::string(v.substr(6)).c_str());
    }
    return size * n;
}

// Opens the .part file for the accepted answer: from the start, or at the
// end for an answer that continues the bytes already there.
bool accept_answer(Download& d) {
    if (d.status < 200 || d.status > 299) return false;
    bool continues = d.resuming && d.status == 206 && d.range_start == static_cast<int64_t>(d.got);
    if (!continues) {
        if (d.out) std::fclose(d.out);
        d.out = std::fopen(d.part.c_str(), "wb");
        if (!d.out) {
            d.open_error = platform::os_error_text(errno);
            return false;
        }
        d.got = 0;
        d.digest.restart();
    }
    d.accepted = true;
    return true;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* d = static_cast<Download*>(user);
    const size_t len = size * n;
    if (!d->accepted) {
        // The body of an answer outside 2xx is not ours; a range answer that
        // does not continue where we are restarts the file.
        if (d->status < 200 || d->status > 299) return len;
        if (!accept_answer(*d)) return 0;
    }
    d->digest.feed(data, len);
    if (std::fwrite(data, 1, len, d->out) != len) {
        d->write_failed = true;
        return 0;
    }
    d->got += len;
    auto now = std::chrono::steady_clock::now();
    if (now - d->last_event > kProgressEvery) {
        d->last_event = now;
        emit_progress(*d, false);
    }
    return len;
}

struct Attempt {
    bool perform_ok = false;
};

Attempt request(const service::CurlApi* api, const ModelDownloadSettings& s, const std::string& url,
                Download& d) {
    d.status = 0;
    d.range_start = -1;
    d.accepted = false;
    Attempt a;
    CURL* curl = api->easy_init();
    if (!curl) return a;
    api->easy_setopt(curl, CURLOPT_URL, url.c_str());
    api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(curl, CURLOPT_USERAGENT, service::kUserAgent);
    api->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
    api->easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(s.total_timeout.count()));
    api->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    api->easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    api->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    api->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api->easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    api->easy_setopt(curl, CURLOPT_HEADERDATA, &d);
    api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    api->easy_setopt(curl, CURLOPT_WRITEDATA, &d);
    std::string range;
    if (d.resuming) {
        range = std::to_string(d.got) + "-";
        api->easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    }
    CURLcode rc = api->easy_perform(curl);
    long code = 0;
    api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    api->easy_cleanup(curl);
    if (code) d.status = code;
    // A 2xx answer with an empty body still makes the file.
    if (rc == CURLE_OK && !d.accepted && d.status >= 200 && d.status <= 299) accept_answer(d);
    a.perform_ok = rc == CURLE_OK;
    return a;
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

Result<Json> download(const fs::path& dir) {
    const auto s = model_download_settings();
    const service::CurlApi* api = service::curl_api();
    if (!api) return fail("net");
    Download d;
    d.part = dir / (std::string(kModelName) + ".part");
    d.last_event = std::chrono::steady_clock::now();
    d.digest.restart();

    std::string source;
    for (const auto& url : cutout_model_urls()) {
        if (url.empty()) continue;
        auto a = request(api, s, url, d);
        if (!d.open_error.empty()) return fail(d.open_error);
        if (!d.accepted) continue;
        source = url;
        if (d.write_failed) break;
        // Broken off mid-body (a cut, or the request's time-out on a slow
        // link): go on from the bytes there with a range request.
        int stalled = 0;
        while (!a.perform_ok && !d.write_failed && stalled < s.stalled_resumes) {
            uint64_t before = d.got;
            d.resuming = true;
            a = request(api, s, source, d);
            if (!d.open_error.empty()) {
                remove_quietly(d.part);
                return fail(d.open_error);
            }
            if (!d.accepted) {
                a.perform_ok = false;
                ++stalled;
                continue;
            }
            stalled = d.got > before ? 0 : stalled + 1;
        }
        if (a.perform_ok) break;
        if (d.out) std::fclose(d.out);
        d.out = nullptr;
        remove_quietly(d.part);
        return fail(d.write_failed ? "space" : "net");
    }
    if (source.empty()) return fail("net");
    bool closed = d.out && std::fclose(d.out) == 0;
    d.out = nullptr;
    if (d.write_failed || !closed) {
        remove_quietly(d.part);
        return fail("space");
    }
    if (d.digest.hex() != s.digest) {
        remove_quietly(d.part);
        app_log("cutout: нейросеть пришла битой (" + std::to_string(d.got) + " байт)");
        return fail("sum");
    }
    std::error_code ec;
    fs::rename(d.part, dir / kModelName, ec);
    if (ec) return fail(ec.message());
    remove_quietly(dir / "cutout.onnx");
    emit_progress(d, true);
    app_log("cutout: нейросеть скачана (" + std::to_string(d.got / 1'048'576) + " МБ)");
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
