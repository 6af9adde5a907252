#include "subs/engine/editor.h"

#include <httplib.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "subs/engine/steps.h"

namespace cv::subs::engine {

namespace fs = std::filesystem;

namespace {

void say(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

Json read_json(const fs::path& p) {
    auto text = read_file(p);
    if (!text) return nullptr;
    auto v = json::parse(*text);
    return v ? json::without_marks(std::move(*v)) : Json(nullptr);
}

struct Project {
    fs::path dir, job_dir, edit;
    std::mutex mu;  // one apply at a time
    bool applying = false;

    void status(const Json& s) const {
        std::error_code ec;
        fs::create_directories(edit, ec);
        (void)write_file_atomic(edit / "status.json", json::dump(s));
    }

    // The phrases of job.json with their index.
    Json phrases() const {
        Json out = Json::array();
        Json job = read_json(job_dir / "job.json");
        if (!job.is_object() || !job.contains("phrases") || !job["phrases"].is_array()) return out;
        int i = 0;
        for (const Json& p : job["phrases"]) {
            Json row = Json::object();
            row["i"] = i++;
            row["t"] = p.is_object() ? p.value("t", 0.0) : 0.0;
            row["e"] = p.is_object() ? p.value("e", 0.0) : 0.0;
            row["text"] = p.is_object() ? p.value("text", "") : "";
            out.push_back(std::move(row));
        }
        return out;
    }

    // New texts into job.json, resp.txt and subs.srt; the error text or empty.
    std::string take_edits(const Json& edits) const {
        Json job = read_json(job_dir / "job.json");
        if (!job.is_object() || !job.contains("phrases") || !job["phrases"].is_array())
            return "нет задания";
        Json& list = job["phrases"];
        for (const Json& e : edits) {
            if (!e.is_object() || !e.contains("i") || !e["i"].is_number_integer() ||
                !e.contains("text") || !e["text"].is_string())
                continue;
            int64_t i = e["i"].get<int64_t>();
            if (i < 0 || static_cast<size_t>(i) >= list.size() || !list[i].is_object()) continue;
            list[i]["text"] = e["text"];
        }
        std::vector<Phrase> phrases;
        for (const Json& p : list)
            if (p.is_object() && !p.value("text", "").empty())
                phrases.push_back({p.value("t", 0.0), p.value("e", 0.0), p.value("text", "")});
        if (!write_file_atomic(job_dir / "job.json", json::dump(job)))
            return "job.json не записался";
        (void)write_file_atomic(dir / "resp.txt", phrases_text(phrases));
        (void)write_file_atomic(dir / "subs.srt", srt_text(phrases));
        return {};
    }
};

void answer(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(json::dump(body), "application/json");
}

Json body_of(const httplib::Request& req) {
    if (req.body.empty()) return nullptr;
    auto v = json::parse(req.body);
    return v ? json::without_marks(std::move(*v)) : Json(nullptr);
}

}  // namespace

int run_editor(const std::vector<std::string>& a, const Redraw& redraw) {
    if (a.size() != 5) {
        say("ERR bad_args editor <job> <edit> <styles> <media>");
        return 1;
    }
    Project p;
    p.job_dir = fs::absolute(a[1]);
    p.edit = fs::absolute(a[2]);
    p.dir = p.job_dir.parent_path();

    httplib::Server srv;
    srv.Get("/api/state", [&](const httplib::Request&, httplib::Response& res) {
        answer(res, 200, Json{{"phrases", p.phrases()}});
    });
    srv.Get("/api/status", [&](const httplib::Request&, httplib::Response& res) {
        Json s = read_json(p.edit / "status.json");
        answer(res, 200, s.is_object() ? s : Json{{"state", "idle"}});
    });
    srv.Post("/api/preview", [&](const httplib::Request& req, httplib::Response& res) {
        Json b = body_of(req);
        std::string text = b.is_object() && b.contains("text") && b["text"].is_string()
                               ? b["text"].get<std::string>()
                               : std::string();
        answer(res, 200, Json{{"ok", true}, {"text", text}});
    });
    srv.Post("/api/apply", [&](const httplib::Request& req, httplib::Response& res) {
        Json b = body_of(req);
        if (!b.is_object() || !b.contains("phrases") || !b["phrases"].is_array())
            return answer(res, 400, Json{{"error", "нужен список фраз"}});
        {
            std::lock_guard lock(p.mu);
            if (p.applying) return answer(res, 409, Json{{"error", "правки ещё применяются"}});
            p.applying = true;
        }
        size_t n = b["phrases"].size();
        p.status(Json{{"state", "render"}, {"pct", 0}});
        std::thread([&p, &redraw, edits = b["phrases"]] {
            std::string e = p.take_edits(edits);
            if (e.empty()) {
                p.status(Json{{"state", "render"}, {"pct", 0.5}});
                e = redraw(p.dir);
            }
            p.status(e.empty() ? Json{{"state", "done"}, {"pct", 1}}
                               : Json{{"state", "error"}, {"error", e}});
            std::lock_guard lock(p.mu);
            p.applying = false;
        }).detach();
        answer(res, 200, Json{{"ok", true}, {"n", n}});
    });
    int port = srv.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        say("ERR bind no local port");
        return 1;
    }
    say("PORT " + std::to_string(port));
    srv.listen_after_bind();
    return 0;
}

}  // namespace cv::subs::engine
