#include "testing/fake_service/cloud_routes.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <chrono>
#include <deque>
#include <memory>
#include <thread>

#include "core/base64.h"
#include "core/json.h"
#include "testing/fake_service/fake_service.h"

namespace cv::fake {

namespace {

std::string digest(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(md), len);
}

std::string hex_of(std::string_view raw) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A mono 16-bit WAV of `seconds` of a quiet tone, so a demo file plays.
std::string demo_wav(double seconds, int pitch) {
    const uint32_t rate = 22050;
    const uint32_t frames = static_cast<uint32_t>(seconds * rate);
    std::string out;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    auto u16 = [&](uint16_t v) {
        out += static_cast<char>(v & 0xff);
        out += static_cast<char>(v >> 8);
    };
    out += "RIFF";
    u32(36 + frames * 2);
    out += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out += "data";
    u32(frames * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        int v = static_cast<int>(((i * pitch / 50) % 200) * 20) - 2000;
        u16(static_cast<uint16_t>(static_cast<int16_t>(v)));
    }
    return out;
}

struct Fault {
    std::string mode;
    uint32_t times = 0;  // 0: until reset
};

struct Cloud {
    std::map<std::string, std::string> manifests;                     // kind -> text
    std::map<std::string, std::map<std::string, std::string>> files;  // kind -> name -> bytes
    std::map<std::string, std::deque<Fault>> faults;                  // name -> faults in turn
    std::map<std::string, std::string> stats;                         // email -> sent statistics
    std::map<std::string, std::string> metadata;                      // email -> kept copy
    std::map<std::string, bool> metadata_newer;                       // email -> answer it next
    std::map<std::string, int> claims;                                // token -> claims made

    Cloud() {
        files["sfx"]["whoosh_01.wav"] = demo_wav(1.5, 90);
        files["sfx"]["impact_02.wav"] = demo_wav(0.8, 40);
        files["sfx"]["riser_03.wav"] = demo_wav(3.0, 140);
        files["music"]["calm_piano.wav"] = demo_wav(6.0, 60);
        files["music"]["drive_beat.wav"] = demo_wav(8.0, 110);
        manifests["sfx"] =
            "OK\n"
            "whoosh_01.wav\t1\tБыстрый свист\tПереходы\t1.5\t\t\t\tFast whoosh\tКороткий свист\n"
            "impact_02.wav\t2\tУдар\tУдары\t0.8\t\t\t\tImpact\tГлухой удар\n"
            "riser_03.wav\t3\tНарастание\tПереходы\t3.0\t\t\t\tRiser\tНарастание к склейке\n";
        auto music_row = [](const std::string& file, const std::string& title, const char* dur,
                            const char* moods, const char* genres, const char* bpm) {
            std::vector<std::string> f(26);
            f[0] = file;
            f[1] = "1";
            f[2] = title;
            f[3] = "Фон";
            f[4] = dur;
            f[7] = moods;
            f[8] = genres;
            f[16] = bpm;
            f[23] = "Демо";
            f[25] = "120";
            std::string line;
            for (size_t i = 0; i < f.size(); ++i) line += (i ? "\t" : "") + f[i];
            return line + "\n";
        };
        manifests["music"] =
            "OK\n" +
            music_row("calm_piano.wav", "Спокойное пианино", "6.0", "calm:0.9,soft:0.4", "piano",
                      "72") +
            music_row("drive_beat.wav", "Драйв", "48.0", "energetic:0.8", "electronic", "128");
    }

    // The fault for this request of `name`, used up as it is taken.
    std::string take_fault(const std::string& name) {
        auto it = faults.find(name);
        if (it == faults.end() || it->second.empty()) return "";
        Fault& f = it->second.front();
        std::string mode = f.mode;
        if (f.times > 0 && --f.times == 0) it->second.pop_front();
        return mode;
    }
};

struct Owned {
    std::mutex mu;
    std::map<const void*, std::unique_ptr<Cloud>> clouds;
};

Owned& owned() {
    static Owned o;
    return o;
}

bool known_token(const std::map<std::string, FakeUser>& users, std::mutex& mu,
                 const std::string& token) {
    if (token.empty()) return false;
    std::lock_guard lock(mu);
    for (const auto& [email, u] : users)
        if (u.token == token) return true;
    return false;
}

std::string form_value(const httplib::Request& req, const std::string& key) {
    RecordedRequest r;
    r.body = req.body;
    return r.form_value(key);
}

// Bytes at `offset` (the range httplib asks for), half of them for "cut",
// in small steps for "slow".
void serve_provided(httplib::Response& res, std::string bytes, const std::string& type,
                    const std::string& mode) {
    auto shared = std::make_shared<std::string>(std::move(bytes));
    const size_t size = shared->size();
    res.set_content_provider(
        size, type, [shared, mode](size_t offset, size_t length, httplib::DataSink& sink) {
            if (mode == "cut") {
                size_t half = std::max<size_t>(length / 2, 1);
                sink.write(shared->data() + offset, std::min(half, length));
                return false;  // the connection ends before the announced length
            }
            size_t n = std::min<size_t>(length, 16384);
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            sink.write(shared->data() + offset, n);
            return true;
        });
}

void serve_manifest(Cloud& c, const std::string& kind, const httplib::Request& req,
                    httplib::Response& res) {
    auto it = c.manifests.find(kind);
    if (it == c.manifests.end()) {
        res.set_content("ERR|kind", "text/plain; charset=utf-8");
        return;
    }
    const std::string mode = c.take_fault("manifest-" + kind);
    if (mode.starts_with("status-")) {
        res.status = std::atoi(mode.c_str() + 7);
        return;
    }
    const std::string etag = "\"" + hex_of(digest(it->second)).substr(0, 16) + "\"";
    if (req.get_header_value("If-None-Match") == etag) {
        res.status = 304;
        res.set_header("ETag", etag);
        return;
    }
    if (mode != "noetag") res.set_header("ETag", etag);
    if (mode == "cut" || mode == "slow")
        return serve_provided(res, it->second, "text/plain; charset=utf-8", mode);
    if (mode == "page") return res.set_content("<!DOCTYPE html><title>Proxy</title>", "text/html");
    res.set_content(it->second, "text/plain; charset=utf-8");
}

void serve_file(Cloud& c, const std::string& kind, const std::string& name,
                httplib::Response& res) {
    const std::string mode = c.take_fault(name);
    if (mode.starts_with("status-")) {
        res.status = std::atoi(mode.c_str() + 7);
        return;
    }
    if (mode == "page") {
        res.status = 200;
        return res.set_content(
            "<!DOCTYPE html>\n<html><head><title>Proxy</title></head><body>Доступ ограничен "
            "администратором сети</body></html>",
            "text/html; charset=utf-8");
    }
    if (mode == "empty") {
        res.status = 200;
        return res.set_content("", "audio/wav");
    }
    auto k = c.files.find(kind);
    if (k == c.files.end() || !k->second.contains(name)) {
        res.status = 404;
        return;
    }
    const std::string& bytes = k->second[name];
    if (mode == "short") {
        // No length and no digest: the body ends, chunked and in order,
        // after its first 5,000 bytes.
        auto head =
            std::make_shared<std::string>(bytes.substr(0, std::min<size_t>(5000, bytes.size())));
        return res.set_chunked_content_provider("audio/wav",
                                                [head](size_t, httplib::DataSink& sink) {
                                                    sink.write(head->data(), head->size());
                                                    sink.done();
                                                    return true;
                                                });
    }
    res.set_header("Repr-Digest", "sha-256=:" + cv::base64_encode(digest(bytes)) + ":");
    res.set_header("Accept-Ranges", "bytes");
    if (mode == "cut" || mode == "slow") return serve_provided(res, bytes, "audio/wav", mode);
    res.set_content(bytes, "audio/wav");  // httplib answers a Range with 206
}

Json stats_reply() {
    return {{"status", "success"},
            {"config",
             {{"weights",
               {{"hover", 1.5},
                {"play_short", 2},
                {"play_long", 3},
                {"drag", 8},
                {"favorite", 20},
                {"apply", 15},
                {"copy", 10},
                {"impression", 0.25}}},
              {"decay_days", 21}}}};
}

bool in_a_manifest(const Cloud& c, const std::string& file) {
    for (const auto& [kind, text] : c.manifests)
        if (text.find("\n" + file + "\t") != std::string::npos) return true;
    return false;
}

}  // namespace

bool cloud_route(const void* owner, const std::map<std::string, FakeUser>& users, std::mutex& mu,
                 const std::string& path, const httplib::Request& req, httplib::Response& res) {
    const bool control = path.starts_with("__cloud/");
    if (!control && path != "api_lumbrook_lib.php" && !path.starts_with("lumbrook_lib/") &&
        path != "api_sync_sfx.php" && path != "api_sync_metadata.php" &&
        path != "api_studio_claim.php")
        return false;
    auto& o = owned();
    std::lock_guard lock(o.mu);
    auto& slot = o.clouds[owner];
    if (!slot || path == "__cloud/reset") slot = std::make_unique<Cloud>();
    Cloud& c = *slot;
    const auto param = [&](const char* k) { return req.get_param_value(k); };

    if (control) {
        const std::string what = path.substr(8);
        if (what == "manifest") {
            c.manifests[param("kind")] = req.body;
        } else if (what == "file") {
            c.files[param("kind")][param("name")] = req.body;
        } else if (what == "fault") {
            c.faults[param("name")].push_back(
                {param("mode"), static_cast<uint32_t>(std::atoi(param("times").c_str()))});
        } else if (what == "metadata") {
            c.metadata[param("email")] = req.body;
            c.metadata_newer[param("email")] = true;
        } else if (what != "reset") {
            res.status = 404;
            return true;
        }
        res.set_content("{}", "application/json");
        return true;
    }
    if (path == "api_lumbrook_lib.php") {
        serve_manifest(c, param("kind"), req, res);
        return true;
    }
    if (path.starts_with("lumbrook_lib/")) {
        std::string rest = path.substr(13);
        auto slash = rest.find('/');
        if (slash == std::string::npos) {
            res.status = 404;
            return true;
        }
        serve_file(c, rest.substr(0, slash), rest.substr(slash + 1), res);
        return true;
    }
    if (path == "api_sync_sfx.php") {
        Json reply = {{"status", "error"}, {"message", "auth"}};
        if (known_token(users, mu, form_value(req, "token"))) {
            c.stats[form_value(req, "email")] = form_value(req, "stats");
            reply = stats_reply();
        }
        res.set_content(json::dump(reply), "application/json");
        return true;
    }
    if (path == "api_sync_metadata.php") {
        Json reply = {{"status", "error"}, {"message", "auth"}, {"data", nullptr}};
        const std::string email = form_value(req, "email"), sent = form_value(req, "data");
        if (known_token(users, mu, form_value(req, "token"))) {
            if (c.metadata_newer[email]) {
                c.metadata_newer[email] = false;
            } else if (sent.size() > 10) {
                c.metadata[email] = sent;
            }
            auto kept = c.metadata.find(email);
            reply = {{"status", "ok"},
                     {"data", kept == c.metadata.end() ? Json(nullptr) : Json(kept->second)},
                     {"message", nullptr}};
        }
        res.set_content(json::dump(reply), "application/json");
        return true;
    }
    // api_studio_claim.php
    auto body = json::parse(req.body);
    std::string file, token;
    if (body && body->is_object()) {
        if ((*body)["file"].is_string()) file = (*body)["file"].get<std::string>();
        if ((*body)["token"].is_string()) token = (*body)["token"].get<std::string>();
    }
    std::string answer = "OK";
    if (!known_token(users, mu, token))
        answer = "ERR|bad_token";
    else if (!in_a_manifest(c, file))
        answer = "ERR|no_track";
    else if (++c.claims[token] > 3)
        answer = "ERR|limit";
    res.set_content(answer, "text/plain; charset=utf-8");
    return true;
}

}  // namespace cv::fake
