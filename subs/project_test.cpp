// Project ids, folders and the record's safe read-modify-write.
#include "subs/project.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/folders.h"
#include "subs/test_support.h"
#include "subs/view.h"

namespace cv::subs {
namespace {

using cv::testing::read_text;
using cv::testing::write_text;
using testing::SubsWorld;

TEST(ProjectIds, ProjectDirRefusesBadIdsAndMissingRecords) {
    SubsWorld w(false);
    const std::string long_ok(120, 'a'), long_bad(121, 'a');
    for (const std::string id :
         {"", ".", "..", "a.", "a ", "a\tb", "a/b", "a:b", "a|b", "a?b", "a\"b", long_bad.c_str()})
        EXPECT_EQ(project_dir(id).error(), "bad_id") << id;
    EXPECT_EQ(project_dir(long_ok).error(), "gone");
    fs::create_directories(w.projects() / "Пусто");
    EXPECT_EQ(project_dir("Пусто").error(), "gone");
    w.project("Есть", Json::object());
    EXPECT_EQ(project_dir("Есть").value(), w.projects() / "Есть");
}

TEST(ProjectIds, TimelineProjectIds) {
    struct Case {
        const char *project, *timeline, *id;
    } cases[] = {
        {"Мой: проект", "Таймлайн 1", "Мой проект — Таймлайн 1"},
        {"", "Таймлайн 1", "Таймлайн 1"},
        {"", "", "Таймлайн"},
        {"A", "", "A —"},
        {"A", "B.", "A — B"},
        {"A", "B .", "Таймлайн"},  // the dot goes, the space stays
        {"  x\t\ty  ", "z", "x y — z"},
    };
    for (const auto& c : cases) EXPECT_EQ(timeline_project_id(c.project, c.timeline), c.id);
    // Cut at 110 characters before trimming and dot removal.
    std::string p(100, 'p'), t = "0123456789 ab";
    EXPECT_EQ(timeline_project_id(p, t), p + " — 0123456");
}

TEST(ProjectRecord, PrettyInOrderAndKeysSurviveChanges) {
    SubsWorld w(false);
    fs::path dir = w.project("P", Json::object());
    write_text(dir / "project.json", R"({"media":"/m/Клип.mp4","zeta":{"a":[1,2]},"state":"new"})");
    update_project_json(dir, [](Json& r) {
        r["state"] = "queue";
        r["err"] = "";
    });
    EXPECT_EQ(read_text(dir / "project.json"),
              "{\n  \"media\": \"/m/Клип.mp4\",\n  \"zeta\": {\n    \"a\": [\n      1,\n      2\n"
              "    ]\n  },\n  \"state\": \"queue\",\n  \"err\": \"\"\n}");
    // Removing a key moves the last one into its place.
    update_project_json(dir, [](Json& r) { remove_key(r, "zeta"); });
    Json r = read_project_json(dir);
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"media", "err", "state"}));
}

TEST(ProjectRecord, UnreadableRecordIsKeptAsideAndLeftoverTempReplaced) {
    SubsWorld w(false);
    fs::path dir = w.project("P", Json::object());
    write_text(dir / "project.json", "{broken");
    write_text(dir / "project.json.tmp", "left over");
    EXPECT_EQ(read_project_json(dir), Json::object());
    update_project_json(dir, [](Json& r) { r["state"] = "done"; });
    EXPECT_EQ(read_text(dir / "project.json.bad"), "{broken");
    EXPECT_EQ(read_project_json(dir), (Json{{"state", "done"}}));
    EXPECT_FALSE(fs::exists(dir / "project.json.tmp"));
    // A stored array reads as such; the change keeps it aside too.
    write_text(dir / "project.json", "[]");
    EXPECT_EQ(read_project_json(dir), Json::array());
    clear_phrases_ok(dir);
    EXPECT_EQ(read_text(dir / "project.json.2.bad"), "[]");
    EXPECT_EQ(read_project_json(dir), Json::object());
    EXPECT_TRUE(read_json_file(dir / "missing.json").is_null());
    write_text(dir / "x.json", "{} x");
    EXPECT_TRUE(read_json_file(dir / "x.json").is_null());
}

TEST(ProjectRecord, ConcurrentWritersLoseNoKey) {
    SubsWorld w(false);
    fs::path dir = w.project("P", Json::object());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i)
                update_project_json(dir, [&](Json& r) { r["k" + std::to_string(t)] = i; });
        });
    for (auto& th : threads) th.join();
    Json r = read_project_json(dir);
    for (int t = 0; t < 8; ++t) EXPECT_EQ(r["k" + std::to_string(t)], 24) << t;
}

TEST(ProjectView, MergesTheRecordWithTheFolder) {
    SubsWorld w(false);
    fs::path dir = w.project("P", Json{{"name", "Клип"},
                                       {"created", -5},
                                       {"state", "words"},
                                       {"heuristic", "yes"},
                                       {"kind", ""},
                                       {"lost_edits", 3}});
    Json v = build_project_view("P", dir);
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "id",         "dir",      "name",     "media",     "created", "recipe",
                        "state",      "err",      "err_text", "heuristic", "dur",     "w",
                        "h",          "fps",      "out",      "mov",       "srt",     "out_mtime",
                        "running",    "kind",     "project",  "timeline",  "placed",  "place_err",
                        "lost_edits", "look_kind"}));
    EXPECT_EQ(v["state"], "stopped") << "no job runs";
    EXPECT_EQ(v["created"], 0);
    EXPECT_EQ(v["heuristic"], false);
    EXPECT_EQ(v["kind"], "file");
    EXPECT_EQ(v["lost_edits"], 3);
    EXPECT_EQ(v["out"], "");
    EXPECT_EQ(v["out_mtime"], 0);

    // Outputs: titles.json before the movie, subs.srt before the movie's srt;
    // an empty movie counts as none; words.json hides timeline.json.
    write_text(dir / "titles.json", "{}");
    write_text(dir / "out.mov", "");
    write_text(dir / "out.mov.srt", "1");
    write_text(dir / "words.json", R"({"w":1920.0,"h":1080,"fps":25})");
    write_text(dir / "timeline.json", R"({"dur":75.5})");
    v = build_project_view("P", dir);
    EXPECT_EQ(v["out"], (dir / "titles.json").string());
    EXPECT_EQ(v["mov"], "");
    EXPECT_EQ(v["srt"], (dir / "out.mov.srt").string());
    EXPECT_EQ(v["dur"], 0.0);
    EXPECT_EQ(v["w"], 0) << "a stored 1920.0 is no integer";
    EXPECT_EQ(v["h"], 1080);
    write_text(dir / "subs.srt", "1");
    write_text(dir / "words.json", "{broken");
    v = build_project_view("P", dir);
    EXPECT_EQ(v["srt"], (dir / "subs.srt").string());
    EXPECT_EQ(v["dur"], 75.5);

    // The listing leaves out folders without a record or with a refused name.
    fs::create_directories(w.projects() / "empty");
    w.project(std::string(121, 'x'), Json::object());
    auto list = list_projects();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], "P");
}

}  // namespace
}  // namespace cv::subs
