#include "testing/fake_service/stock_routes.h"

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "core/json.h"

namespace cv::fake {

namespace {

struct StockName {
    std::string mode;
    size_t size = 0;
};

// "video/clip-4096.mp4" -> clip, 4096.
StockName parse_name(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    size_t dash = name.find('-');
    if (dash == std::string::npos) return {"missing", 0};
    StockName n{name.substr(0, dash), std::strtoul(name.c_str() + dash + 1, nullptr, 10)};
    return n;
}

// While held, "slow" files stop after their first slice, so that a test can
// look at a download under way on any machine; a test that never lets go
// stops them for two minutes at most.
struct SlowGate {
    std::mutex mu;
    std::condition_variable cv;
    bool held = false;
};
SlowGate& slow_gate() {
    static SlowGate g;
    return g;
}
void wait_while_held() {
    auto& g = slow_gate();
    std::unique_lock lock(g.mu);
    g.cv.wait_for(lock, std::chrono::minutes(2), [&] { return !g.held; });
}

// Whether a "once" file was asked for before.
bool asked_before(const std::string& path) {
    static std::mutex mu;
    static std::set<std::string> seen;
    std::lock_guard lock(mu);
    return !seen.insert(path).second;
}

void serve_stock_file(const std::string& path, const httplib::Request& req,
                      httplib::Response& res) {
    StockName n = parse_name(path);
    std::string bytes = stock_file_bytes(n.size);
    if (n.mode == "once") n.mode = asked_before(path) ? "missing" : "clip";
    if (n.mode == "clip") {
        // httplib answers the Range itself: 206 with Content-Range, 416 past the end.
        res.set_content(bytes, "video/mp4");
    } else if (n.mode == "json") {
        // An error answered with a 200, as a broken relay does.
        res.status = 200;
        res.set_content("{}", "application/json");
    } else if (n.mode == "html") {
        res.status = 200;
        res.set_content("<html><body>captcha</body></html>", "text/html; charset=utf-8");
    } else if (n.mode == "cut") {
        res.status = 200;
        // Half of what is asked for (a range included), then the connection ends.
        auto sent = std::make_shared<bool>(false);
        res.set_content_provider(
            bytes.size(), "video/mp4",
            [bytes, sent](size_t offset, size_t length, httplib::DataSink& sink) {
                if (*sent) return false;
                *sent = true;
                sink.write(bytes.data() + offset, std::max<size_t>(length / 2, 1));
                return true;
            });
    } else if (n.mode == "slow") {
        // Ten slices 200 ms apart: a download the page can watch for two seconds.
        size_t slice = std::max<size_t>(bytes.size() / 10, 1);
        res.set_content_provider(
            bytes.size(), "video/mp4",
            [bytes, slice](size_t offset, size_t length, httplib::DataSink& sink) {
                if (offset > 0) {
                    wait_while_held();
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
                sink.write(bytes.data() + offset, std::min(length, slice));
                return true;
            });
    } else if (n.mode == "nolen" || n.mode == "norange") {
        res.status = 200;
        res.set_content_provider("video/mp4", [bytes](size_t, httplib::DataSink& sink) {
            sink.write(bytes.data(), bytes.size());
            sink.done();
            return true;
        });
    } else {
        res.status = 404;
        res.set_content("not found", "text/plain");
    }
    (void)req;
}

std::string percent(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out.push_back(static_cast<char>(c));
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

Json search_answer(const httplib::Request& req) {
    std::string host = req.get_header_value("Host");
    std::string relay = "http://" + host + "/studio_stock_file.php?p=";
    auto hit = [&](const char* id, const char* name, const char* file, size_t size) {
        Json dl = {{"url", relay + percent(std::string("/video/") + file)},
                   {"size", size},
                   {"w", 1280},
                   {"h", 720}};
        return Json{{"id", id},         {"name", name}, {"tags", Json::array({"закат", "море"})},
                    {"user", "tester"}, {"thumb", ""},  {"w", 1280},
                    {"h", 720},         {"dl", dl},     {"v", Json::object()}};
    };
    // "drag": clips for dragging out of the viewer, two slow ones and one
    // gone after its preview.
    Json items = req.get_param_value("q") == "drag"
                     ? Json::array({hit("103", "Прибой", "slow-262144.mp4", 262144),
                                    hit("104", "Прибой ночью", "slow-262144.mp4", 262144),
                                    hit("105", "Пропавший клип", "once-3000.mp4", 3000)})
                     : Json::array({hit("101", "Закат над морем", "clip-4096.mp4", 4096),
                                    hit("102", "Волны", "clip-2048.mp4", 2048)});
    return Json{{"ok", true}, {"total", items.size()}, {"items", items}};
}

}  // namespace

std::string stock_file_bytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 251);
    // An MP4's first box, as the stock host's clips open.
    const std::string_view ftyp(
        "\0\0\0\x18"
        "ftypmp42",
        12);
    s.replace(0, std::min(n, ftyp.size()), ftyp.substr(0, std::min(n, ftyp.size())));
    return s;
}

void hold_slow_stock_files(bool held) {
    auto& g = slow_gate();
    {
        std::lock_guard lock(g.mu);
        g.held = held;
    }
    g.cv.notify_all();
}

bool stock_route(const std::string& path, const httplib::Request& req, httplib::Response& res) {
    if (path == "api_studio_stock.php") {
        std::string q = req.get_param_value("q");
        if (q == "html") {
            res.set_content("<html>oops</html>", "text/html");
        } else if (q == "err") {
            res.status = 503;
            res.set_content(R"({"ok":false,"err":"Сервис стоков недоступен"})", "application/json");
        } else {
            res.set_content(json::dump(search_answer(req)), "application/json");
        }
        return true;
    }
    if (path == "studio_stock_file.php") {
        std::string p = req.get_param_value("p");
        serve_stock_file(p, req, res);
        return true;
    }
    if (path.rfind("stockcdn/", 0) == 0) {
        serve_stock_file(path.substr(9), req, res);
        return true;
    }
    return false;
}

}  // namespace cv::fake
