#include "cloud/manifest.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "cloud/fetch.h"
#include "core/events.h"
#include "core/files.h"
#include "core/text.h"
#include "service/identity.h"

namespace cv {

namespace {

bool is_number_text(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (is_ascii_space(c)) return false;
    return true;
}

double number(std::string_view field) {
    if (!is_number_text(field)) return 0;
    // strtod also takes hexadecimal forms, which a decimal text is not.
    if (field.find_first_of("xX") != std::string_view::npos) return 0;
    // strtod wants its text ended: a short field goes through a buffer on
    // the stack, a long one (no number) through a string.
    char small[64];
    std::string long_text;
    const char* text = small;
    if (field.size() < sizeof small) {
        field.copy(small, field.size());
        small[field.size()] = 0;
    } else {
        long_text.assign(field);
        text = long_text.c_str();
    }
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end != text + field.size()) return 0;
    return v;
}

uint8_t small_int(std::string_view s) {
    size_t i = s.starts_with('+') ? 1 : 0;
    if (i == s.size()) return 0;
    unsigned v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return 0;
        v = v * 10 + static_cast<unsigned>(s[i] - '0');
        if (v > 255) return 0;
    }
    return static_cast<uint8_t>(v);
}

std::vector<std::string> moods_of(std::string_view field) {
    std::vector<std::string> out;
    std::vector<std::string_view> parts;
    split_view(field, ',', parts);
    for (auto part : parts) {
        auto colon = part.find(':');
        if (colon != std::string_view::npos) part = part.substr(0, colon);
        if (part.empty()) continue;
        out.emplace_back(part);
        if (out.size() == 2) break;
    }
    return out;
}

}  // namespace

bool is_cloud_file_name(std::string_view name) {
    if (name.empty() || name.size() > 79 || name[0] == '.') return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

const char* cloud_kind_text(CloudKind kind) {
    return kind == CloudKind::sfx ? "sfx" : "music";
}

const char* manifest_file_name(CloudKind kind) {
    return kind == CloudKind::sfx ? "manifest.txt" : "music.txt";
}

const char* etag_file_name(CloudKind kind) {
    return kind == CloudKind::sfx ? "manifest.etag" : "music.etag";
}

std::string builtin_file_base(CloudKind kind) {
    return service::service_base() +
           (kind == CloudKind::sfx ? "/lumbrook_lib/sfx/" : "/lumbrook_lib/music/");
}

CloudManifest parse_cloud_manifest(std::string_view text, CloudKind kind) {
    CloudManifest m;
    m.base = builtin_file_base(kind);
    const size_t min_fields = kind == CloudKind::sfx ? 8 : 22;
    // One row a line: the rows' room made once, the fields seen in place.
    m.entries.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::vector<std::string_view> f;
    size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        split_view(line, '\t', f);
        if (f.size() == 2 && f[0] == "BASE") {
            if (f[1].size() >= 8 && f[1].starts_with("https://")) m.base = f[1];
            continue;
        }
        if (f.size() < min_fields || !is_cloud_file_name(f[0])) continue;
        CloudLibEntry& e = m.entries.emplace_back();
        e.file = f[0];
        e.title = f[2];
        e.folder = f[3];
        e.dur = number(f[4]);
        if (kind == CloudKind::sfx) {
            if (f.size() > 8) e.en = f[8];
            if (f.size() > 9) {
                e.descr.reserve(f[9].size() + (f[8].empty() ? 0 : f[8].size() + 4));
                e.descr = f[9];
                if (!f[8].empty()) {
                    e.descr += " · ";
                    e.descr += f[8];
                }
            }
            if (f.size() > 10) e.peaks = f[10];
            if (f.size() > 11 && f[11].starts_with("freesound:")) e.src = f[11];
        } else {
            e.moods = moods_of(f[7]);
            e.genres = f[8];
            e.bpm = number(f[16]);
            if (f.size() > 23) e.descr = f[23];
            if (f.size() > 24) e.peaks = f[24];
            if (f.size() > 25) e.energy = small_int(f[25]);
        }
    }
    return m;
}

CloudManifest stored_cloud_manifest(const std::filesystem::path& root, CloudKind kind) {
    auto text = read_file(root / manifest_file_name(kind));
    if (!text || !is_valid_utf8(*text)) return parse_cloud_manifest({}, kind);
    return parse_cloud_manifest(*text, kind);
}

namespace {

namespace fs = std::filesystem;

// One renewal of a root's manifest at a time: a caller that finds one in
// flight waits for it and takes its manifest, whatever its answer was, so
// listings opened together make one request (and, offline, wait out one
// time-out rather than one each).
struct Renewal {
    std::mutex mu;
    std::condition_variable done;
    bool running = false;
    uint64_t round = 0;  // renewals finished
    size_t waiting = 0;
    std::shared_ptr<const CloudManifest> last;  // the last round's, while it has waiters
};

std::shared_ptr<Renewal> renewal_of(const fs::path& root, CloudKind kind) {
    static std::mutex guard;
    static std::map<std::string, std::shared_ptr<Renewal>> all;
    std::lock_guard lock(guard);
    auto& slot = all[root.lexically_normal().string() + (kind == CloudKind::sfx ? "|s" : "|m")];
    if (!slot) slot = std::make_shared<Renewal>();
    return slot;
}

bool is_fresh(const fs::path& manifest) {
    std::error_code ec;
    const auto written = fs::last_write_time(manifest, ec);
    if (ec) return false;
    const auto age = fs::file_time_type::clock::now() - written;
    return age >= fs::file_time_type::duration::zero() && age < kManifestFreshFor;
}

// Visible ASCII and TAB only: what may be stored and sent back as an ETag.
bool is_header_safe(std::string_view value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 32 || c > 126)) return false;
    return true;
}

// One conditional request; answers what became of the stored manifest.
std::string refresh_manifest(const fs::path& root, CloudKind kind) {
    const fs::path manifest = root / manifest_file_name(kind);
    const fs::path etag = root / etag_file_name(kind);
    CloudGet get;
    get.url = service::service_base() + "/api_lumbrook_lib.php?kind=" + cloud_kind_text(kind);
    get.timeout = kManifestTimeout;
    // The ETag vouches only for a manifest that reads whole: a damaged one
    // is fetched in full rather than confirmed by a 304.
    auto stored = read_file(manifest);
    if (stored && is_valid_utf8(*stored) && stored->starts_with("OK")) {
        auto tag = read_file(etag);
        if (tag && is_valid_utf8(*tag)) {
            auto t = trim_space(*tag);
            if (!t.empty() && is_header_safe(t))
                get.headers.push_back("If-None-Match: " + std::string(t));
        }
    }
    auto reply = cloud_get(get);
    if (!reply) return "offline";
    if (reply->status == 304) {
        std::error_code ec;
        fs::last_write_time(manifest, fs::file_time_type::clock::now(), ec);
        return "unchanged";
    }
    if (reply->status != 200) return "error";
    std::string text = body_text(*reply);
    if (text.size() < 2 || !text.starts_with("OK")) return "error";
    std::error_code ec;
    fs::create_directories(root, ec);
    if (!write_file_atomic(manifest, text)) return "error";
    auto tag = reply->header("etag");
    if (!tag.empty() && is_header_safe(tag)) (void)write_file_atomic(etag, tag);
    return "updated";
}

}  // namespace

CloudManifest sync_cloud_manifest(const std::filesystem::path& root, CloudKind kind) {
    auto r = renewal_of(root, kind);
    std::unique_lock lock(r->mu);
    if (r->running) {
        const uint64_t round = r->round;
        ++r->waiting;
        r->done.wait(lock, [&] { return r->round != round; });
        std::shared_ptr<const CloudManifest> got = r->last;
        if (--r->waiting == 0) r->last.reset();
        lock.unlock();
        return got ? *got : stored_cloud_manifest(root, kind);
    }
    if (is_fresh(root / manifest_file_name(kind))) {
        lock.unlock();
        return stored_cloud_manifest(root, kind);
    }
    r->running = true;
    lock.unlock();
    std::shared_ptr<const CloudManifest> manifest;
    // Whatever happens here, the waiters are let go.
    struct Finish {
        Renewal& r;
        std::shared_ptr<const CloudManifest>& manifest;
        ~Finish() {
            std::lock_guard lock(r.mu);
            r.running = false;
            r.last = r.waiting ? manifest : nullptr;
            ++r.round;
            r.done.notify_all();
        }
    } finish{*r, manifest};
    emit_event("cloud-sync",
               Json{{"kind", cloud_kind_text(kind)}, {"state", "checking"}, {"count", 0}});
    const std::string state = refresh_manifest(root, kind);
    manifest = std::make_shared<const CloudManifest>(stored_cloud_manifest(root, kind));
    emit_event("cloud-sync", Json{{"kind", cloud_kind_text(kind)},
                                  {"state", state},
                                  {"count", manifest->entries.size()}});
    return *manifest;
}

size_t cloud_manifest_waiters_for_tests(const std::filesystem::path& root, CloudKind kind) {
    auto r = renewal_of(root, kind);
    std::lock_guard lock(r->mu);
    return r->waiting;
}

std::optional<std::string> manifest_base_line(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::optional<std::string> found;
    for_each_line(*text, [&](std::string_view line) {
        if (found) return;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() >= 5 && line.starts_with("BASE\t"))
            found = std::string(trim_space(line.substr(5)));
    });
    return found;
}

std::optional<std::string> https_url_only(const std::optional<std::string>& text) {
    if (text && text->size() >= 8 && text->starts_with("https://")) return text;
    return std::nullopt;
}

std::string music_file_base_or_default(const std::optional<std::string>& base) {
    return base ? *base : builtin_file_base(CloudKind::music);
}

std::string stored_file_base(const std::filesystem::path& root, CloudKind kind) {
    auto text = read_file(root / manifest_file_name(kind));
    std::optional<std::string> t;
    if (text && is_valid_utf8(*text)) t = std::move(*text);
    auto base = https_url_only(manifest_base_line(t));
    return base ? *base : builtin_file_base(kind);
}

uint64_t count_manifest_rows(std::string_view text, CloudKind kind) {
    if (!is_valid_utf8(text)) return 0;
    const size_t tabs_needed = kind == CloudKind::sfx ? 7 : 21;
    uint64_t n = 0;
    for_each_line(text, [&](std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (static_cast<size_t>(std::count(line.begin(), line.end(), '\t')) >= tabs_needed) ++n;
    });
    return n;
}

}  // namespace cv
