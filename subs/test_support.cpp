#include "subs/test_support.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/events.h"
#include "core/folders.h"
#include "core/text.h"
#include "subs/engine.h"
#include "subs/project.h"
#include "subs/queue.h"

namespace cv::subs::testing {

fs::path source_dir() {
    const char* s = std::getenv("CV_SOURCE_DIR");
    return s ? fs::path(s) : fs::current_path();
}

SubsWorld::SubsWorld(bool with_helper) {
    cv::testing::use_separate_user_folders(env, tmp.path());
    env.set("CV_SUBS_PY", std::nullopt);
    env.set("CV_SUBS_SCRIPT", std::nullopt);
    env.set("CV_API_BASE", "http://127.0.0.1:9");
    engine_log = tmp / "engine_runs.txt";
    env.set("CV_FAKE_SUBS_LOG", engine_log.string());
    for (const char* k : {"CV_FAKE_SUBS_ERR", "CV_FAKE_SUBS_DONE_THEN_ERR", "CV_FAKE_SUBS_EXIT1",
                          "CV_FAKE_SUBS_SLEEP", "CV_FAKE_SUBS_BAD_UTF8", "CV_FAKE_SUBS_INFO",
                          "CV_FAKE_SUBS_FPS", "CV_FAKE_SUBS_PID"})
        env.set(k, std::nullopt);
    data_root = studio_data_dir().value();
    helper_dir = data_root / "helper" / "lbhelper";
    if (with_helper) {
        fs::create_directories(helper_dir / "_internal" / "subs");
        cv::testing::write_text(helper_dir / "_internal" / "subs" / "studio_subs.py", "# fake\n");
        fs::copy_file(source_dir() / "testing" / "fake_helper" / "lbhelper",
                      helper_dir / "lbhelper", fs::copy_options::overwrite_existing);
    }
    set_own_engine_for_tests(fs::path());
    clear_cancel_marks_for_tests();
    note_job_event_target();
    set_event_sink([this](std::string_view name, const Json& payload, std::string_view) {
        if (name != "subs-progress") return;
        std::lock_guard lock(mu);
        recorded.emplace_back(std::string(name), payload);
    });
}

SubsWorld::~SubsWorld() {
    wait_queue_idle_for_tests();
    clear_cancel_marks_for_tests();
    set_event_sink(nullptr);
    set_own_engine_for_tests(std::nullopt);
    set_job_body_for_tests(nullptr);
}

fs::path SubsWorld::projects() const {
    return projects_dir();
}

fs::path SubsWorld::media(const std::string& name, std::string_view bytes) {
    fs::path p = tmp / "home" / "media" / name;
    cv::testing::write_text(p, bytes);
    return p;
}

fs::path SubsWorld::project(const std::string& id, const Json& record) {
    fs::path dir = projects() / id;
    fs::create_directories(dir);
    write_project_json(dir, record);
    return dir;
}

std::vector<SubsWorld::Event> SubsWorld::events(const std::string& id) const {
    std::lock_guard lock(mu);
    std::vector<Event> out;
    for (const auto& [name, p] : recorded)
        if (p["id"] == id)
            out.push_back({p["stage"].get<std::string>(), p["pct"], p["text"].get<std::string>()});
    return out;
}

std::vector<std::string> SubsWorld::stages(const std::string& id) const {
    std::vector<std::string> out;
    for (const auto& e : events(id)) out.push_back(e.stage);
    return out;
}

bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 1200; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

std::vector<std::vector<std::string>> logged_runs(const fs::path& log) {
    std::vector<std::vector<std::string>> runs(1);
    for_each_line(cv::testing::read_text(log), [&](std::string_view line) {
        if (line == "--")
            runs.emplace_back();
        else
            runs.back().emplace_back(line);
    });
    runs.pop_back();
    return runs;
}

std::vector<std::vector<std::string>> SubsWorld::engine_runs() const {
    return logged_runs(engine_log);
}

void SubsWorld::write_styles() {
    fs::path subs = data_root / "subs";
    cv::testing::write_text(subs / "styles.json",
                            R"({"styles":{"live1":{"font":"Inter"}},"bin":"Мои титры"})");
    cv::testing::write_text(subs / "catalog.tsv",
                            "# id\tgroup\tlook\tname\n"
                            "fxa\tpop\tbounce\tПрыжок\tfade\t\tdesc\tM\n"
                            "live1\t\t\tЖивой\n");
    cv::testing::write_text(subs / "fonts.tsv", "Inter.ttf\tInter\tInter  Medium \n");
    cv::testing::write_text(subs / "fonts" / "Inter.ttf", "font bytes");
}

}  // namespace cv::subs::testing
