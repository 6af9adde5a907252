// Removing generation tiers, and the module commands as the pages call them.
#include "modules/deletion.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "commands/dispatcher.h"
#include "commands/groups.h"
#include "modules/locations.h"
#include "modules/manifest.h"
#include "modules/state.h"
#include "modules/test_support.h"
#include "modules/worker.h"

namespace cv::modules::test {
namespace {

// One small file per entry kind of the three tiers: two unpacked packages
// of gen_fast (markers in py and ace), a base model of gen_fast, and the
// model files of gen_normal and gen_best.
struct TierFile {
    const char* group;
    const char* target;
    size_t size;
    bool extract;
};
const TierFile kTierFiles[] = {
    {"gen_fast", "musicgen/py/python-embed.ok", 3, true},
    {"gen_fast", "musicgen/ace/acestep.zip.ok", 4, true},
    {"gen_fast", "musicgen/checkpoints/vae/model.safetensors", 10, false},
    {"gen_normal", "musicgen/checkpoints/lm/model.safetensors", 2 << 20, false},
    {"gen_normal", "musicgen/checkpoints/lm/config.json", 7, false},
    {"gen_best", "musicgen/checkpoints/xl/model-1.safetensors", 1 << 20, false},
};

class Deletion : public ModulesFixture {
  protected:
    fs::path gen;  // the generation root

    void SetUp() override {
        ModulesFixture::SetUp();
        std::string list = "v\tgen-test\n";
        for (const auto& f : kTierFiles)
            list +=
                item_line(f.group, f.target, "f", std::string(f.size, 'b'), f.extract ? "x" : "-");
        set_gen_list_override(list, "https://files.example/");
        gen = musicgen_root(data_root);
    }

    // Everything of every tier on disk, each tier wanted.
    void install_all() {
        for (const auto& f : kTierFiles) {
            fs::path p = musicgen_module_path(data_root, f.target);
            if (f.extract) {
                write_text(p, sha256_of(std::string(f.size, 'b')));
                write_text(p.parent_path() / "unpacked.py", "package");
            } else {
                write_text(p, std::string(f.size, 'b'));
            }
        }
        write_text(gen / "dl" / "keep.part", "a partial of another file");
        for (auto t : kTierOrder) write_text(want_marker(data_root, t), "1");
        (void)modules_state_snapshot();
        for (auto t : kTierOrder) ASSERT_EQ(row_status(t), "ok") << t;
    }

    Result<uint64_t> delete_logged(std::string_view id, std::string* log) {
        ::testing::internal::CaptureStdout();
        auto r = delete_generation_tiers(id);
        *log = ::testing::internal::GetCapturedStdout();
        return r;
    }
};

TEST_F(Deletion, NormalTierTakesTheTiersAboveAndLeavesTheFastOne) {
    install_all();
    std::string log;
    ASSERT_TRUE(delete_logged("gen_normal", &log));

    EXPECT_NE(log.find("modules: удалена модель gen_normal (3 МБ)"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(gen / "checkpoints/lm"));
    EXPECT_FALSE(fs::exists(gen / "checkpoints/xl"));
    EXPECT_TRUE(fs::exists(gen / "checkpoints/vae/model.safetensors"));
    EXPECT_TRUE(fs::exists(gen / "py/unpacked.py"));
    EXPECT_TRUE(fs::exists(gen / "ace/unpacked.py"));
    EXPECT_TRUE(fs::exists(want_marker(data_root, "gen_fast")));
    EXPECT_FALSE(fs::exists(want_marker(data_root, "gen_normal")));
    EXPECT_FALSE(fs::exists(want_marker(data_root, "gen_best")));
    EXPECT_EQ(row_status("gen_fast"), "ok");
    EXPECT_EQ(row_status("gen_normal"), "need");
    EXPECT_EQ(row_status("gen_best"), "need");
    EXPECT_FALSE(events("modules-progress").empty());
}

TEST_F(Deletion, FastTierTakesItsPackageFoldersButNotCheckpointsOrPartials) {
    install_all();
    std::string log;
    ASSERT_TRUE(delete_logged("gen_fast", &log));

    EXPECT_FALSE(fs::exists(gen / "py"));
    EXPECT_FALSE(fs::exists(gen / "ace"));
    // Emptied model folders go; "checkpoints" and "dl" stay.
    EXPECT_TRUE(fs::is_directory(gen / "checkpoints"));
    EXPECT_TRUE(fs::is_empty(gen / "checkpoints"));
    EXPECT_TRUE(fs::exists(gen / "dl/keep.part"));
    for (auto t : kTierOrder) {
        EXPECT_FALSE(fs::exists(want_marker(data_root, t))) << t;
        EXPECT_EQ(row_status(t), "need") << t;
    }
}

TEST_F(Deletion, ADownloadingTierMakesItBusyAQueuedOneDoesNot) {
    install_all();
    update_row("gen_best", [](ModuleProgress& r) { r.status = "load"; });
    EXPECT_EQ(delete_generation_tiers("gen_fast").error(), "busy");
    EXPECT_TRUE(fs::exists(gen / "py/unpacked.py"));
    EXPECT_TRUE(fs::exists(want_marker(data_root, "gen_best")));
    // Once gen_best only waits, nothing holds the deletion back.
    update_row("gen_best", [](ModuleProgress& r) { r.status = "wait"; });
    EXPECT_TRUE(delete_generation_tiers("gen_fast"));
    EXPECT_FALSE(fs::exists(gen / "py"));
}

TEST_F(Deletion, NothingInstalledFreesNothingAndSucceeds) {
    std::string log;
    ASSERT_TRUE(delete_logged("gen_best", &log));
    EXPECT_NE(log.find("modules: удалена модель gen_best (0 МБ)"), std::string::npos) << log;
}

TEST_F(Deletion, DeveloperFoldersAreNeverRemoved) {
    fs::path ace = home / "dev_ace";
    write_text(home / "python3", "");
    write_text(ace / "py" / "mine.py", "the developer's own");
    write_text(ace / "ace" / "mine.py", "the developer's own");
    write_text(ace / "checkpoints/vae/model.safetensors", std::string(10, 'b'));
    setenv("CV_GEN_PY", (home / "python3").c_str(), 1);
    setenv("CV_ACE_ROOT", ace.c_str(), 1);
    ASSERT_EQ(musicgen_root(data_root), ace);

    ASSERT_TRUE(delete_generation_tiers("gen_fast"));
    EXPECT_TRUE(fs::exists(ace / "py/mine.py"));
    EXPECT_TRUE(fs::exists(ace / "ace/mine.py"));
    EXPECT_FALSE(fs::exists(ace / "checkpoints/vae"));
}

// ---- the commands as the pages call them -----------------------------------

struct Answer {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Result<Json>> value;
};

Result<Json> call(std::string name, Json args) {
    static const std::vector<cmd::Row> rows = cmd::modules_commands();
    auto answer = std::make_shared<Answer>();
    cmd::dispatch_command_in(rows, cmd::Call{std::move(name), "main", std::move(args)},
                             [answer](Result<Json> r) {
                                 std::lock_guard lock(answer->mutex);
                                 answer->value = std::move(r);
                                 answer->cv.notify_all();
                             });
    std::unique_lock lock(answer->mutex);
    answer->cv.wait_for(lock, std::chrono::seconds(120), [&] { return answer->value.has_value(); });
    return answer->value ? *answer->value : fail("no answer");
}

TEST_F(Deletion, CommandsCheckTheirArgumentsBeforeAnyWork) {
    install_all();
    struct Case {
        const char* cmd;
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {"modules_delete", {{"id", "engine"}}, "id"},
        {"modules_delete", {{"id", "sound"}}, "id"},
        {"modules_want", {{"id", "engine"}}, "id"},
        {"modules_pause", {{"id", "Gen_fast"}}, "id"},
        {"modules_cancel", {{"id", ""}}, "id"},
        {"modules_delete", Json::object(),
         "invalid args `id` for command `modules_delete`: command modules_delete missing required "
         "key id"},
        {"musicgen_delete", Json::object(),
         "invalid args `path` for command `musicgen_delete`: command musicgen_delete missing "
         "required key path"},
    };
    for (const auto& c : cases) {
        auto r = call(c.cmd, c.args);
        ASSERT_FALSE(r) << c.cmd << " " << c.args.dump();
        EXPECT_EQ(r.error(), c.error) << c.cmd << " " << c.args.dump();
    }
    // Wrongly typed numbers of musicgen_generate are refused by the decoder.
    for (Json bad : {Json(-1), Json(1.5), Json(4294967296.0)}) {
        Json args = {{"caption", "c"}, {"duration", 10}, {"quality", "fast"}, {"variants", bad}};
        auto r = call("musicgen_generate", args);
        ASSERT_FALSE(r) << bad.dump();
        EXPECT_TRUE(
            r.error().starts_with("invalid args `variants` for command `musicgen_generate`: "))
            << r.error();
    }
    // Nothing of the tiers was touched.
    for (auto t : kTierOrder) EXPECT_TRUE(fs::exists(want_marker(data_root, t))) << t;
    EXPECT_TRUE(fs::exists(gen / "py/unpacked.py"));
}

TEST_F(Deletion, DeleteAndStateAnswerAsTheTableSays) {
    install_all();
    auto deleted = call("modules_delete", {{"id", "gen_best"}});
    ASSERT_TRUE(deleted) << deleted.error();
    // The bytes freed, which the page shows as "Освобождено …".
    ASSERT_TRUE(deleted->is_number_unsigned()) << deleted->dump();
    EXPECT_GT(deleted->get<uint64_t>(), 0u);

    auto state = call("modules_state", Json::object());
    ASSERT_TRUE(state);
    std::vector<std::string> keys;
    for (auto it = state->begin(); it != state->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"running", "net", "dir", "gen_dir", "ver", "gen_off",
                                              "disk", "free", "mods"}));
    std::vector<std::string> ids;
    for (const auto& r : (*state)["mods"]) ids.push_back(r["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"engine", "sound", "rhythm", "gen_fast", "gen_normal",
                                             "gen_best"}));
    EXPECT_EQ((*state)["mods"][5]["status"], "need");
    EXPECT_EQ((*state)["dir"], data_root.string());
}

}  // namespace
}  // namespace cv::modules::test
