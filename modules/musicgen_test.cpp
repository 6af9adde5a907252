// The generation service client, the service script with stand-in packages,
// and the generation commands.
#include "modules/musicgen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "modules/gpu.h"
#include "modules/musicgen_client.h"
#include "modules/test_support.h"

namespace cv::modules::test {
namespace {

class MusicgenTest : public ModulesFixture {
  protected:
    fs::path ace;
    void SetUp() override {
        ModulesFixture::SetUp();
        ace = home / "ace";
        fs::create_directories(ace);
        fs::copy(source_dir() / "testing/gen_standins", ace, fs::copy_options::recursive);
        setenv("CV_GEN_PY", "/usr/bin/python3", 1);
        setenv("CV_ACE_ROOT", ace.c_str(), 1);
        fs::create_directories(data_root);
    }
    void TearDown() override {
        stop_musicgen_service();
        for (auto v : {"CV_FAKE_CUDA_TOTAL_GIB", "CV_FAKE_ACE_FAIL"}) unsetenv(v);
        ModulesFixture::TearDown();
    }
    void use_real_script() {
        setenv("CV_GEN_SCRIPT", (source_dir() / "modules/cvgen_serve.py").c_str(), 1);
    }
    void install_models(std::initializer_list<const char*> folders) {
        for (auto f : folders) write_text(ace / "checkpoints" / f / "model.safetensors", "w");
    }
    // A service of the test's own, to script delays, order and failures.
    void use_fake_script(const std::string& body) {
        fs::path script = home / "fake_serve.py";
        write_text(script,
                   "import json, os, sys, time\n"
                   "def send(o):\n    print(json.dumps(o), flush=True)\n"
                   "send({'ev': 'ready'})\n"
                   "held = None\n"
                   "for line in sys.stdin:\n    req = json.loads(line)\n"
                   "    cmd = req.get('cmd')\n" +
                       body);
        setenv("CV_GEN_SCRIPT", script.c_str(), 1);
    }
    // Until the service has sent a progress line.
    void wait_for_progress() const {
        for (int i = 0; i < 12000 && events("musicgen-progress").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    static Json cmd(std::string_view name) {
        Json r = Json::object();
        r["cmd"] = name;
        return r;
    }
};

TEST_F(MusicgenTest, ProbeGenerateAndUnloadWithTheServiceScript) {
    use_real_script();
    setenv("CV_FAKE_CUDA_TOTAL_GIB", "8", 1);
    install_models({"acestep-v15-turbo", "vae", "Qwen3-Embedding-0.6B"});
    write_text(generated_music_dir() / "_tmp" / "mine.txt", "the user's own folder");

    auto probe = musicgen_probe();
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_EQ((*probe)["gpu"], "RTX 4070");
    EXPECT_EQ((*probe)["vram"], 8.0);
    EXPECT_EQ((*probe)["tier"], "normal");
    EXPECT_EQ((*probe)["have"].dump(), R"({"fast":true,"normal":false,"best":false})");
    EXPECT_EQ((*probe)["need"].dump(), R"({"fast":4,"normal":8,"best":12})");

    GenerateArgs args;
    args.caption = "тихий эмбиент";
    args.duration = 30;
    args.quality = "fast";
    args.name = "Calm";
    args.tag = "g1";
    args.variants = 3;
    auto made = musicgen_generate(args);
    ASSERT_TRUE(made) << made.error();
    const fs::path dir = generated_music_dir();
    std::vector<std::string> expected = {(dir / "Calm.flac").string(),
                                         (dir / "Calm 2.flac").string(),
                                         (dir / "Calm 3.flac").string()};
    EXPECT_EQ((*made)["paths"], Json(expected));
    EXPECT_EQ((*made)["path"], expected[0]);
    for (const auto& p : expected) {
        auto note = json::parse(read_text(p + ".json"));
        ASSERT_TRUE(note) << p;
        EXPECT_EQ((*note)["caption"], "тихий эмбиент");
        EXPECT_EQ((*note)["quality"], "fast");
        EXPECT_TRUE((*note)["seed"].is_number_integer());
    }
    // Only the service's own working folder is cleaned up.
    EXPECT_EQ(read_text(dir / "_tmp" / "mine.txt"), "the user's own folder");

    auto progress = events("musicgen-progress");
    std::vector<std::string> seen;
    for (const auto& e : progress) {
        EXPECT_EQ(e.payload["tag"], "g1");
        seen.push_back(e.payload["stage"].get<std::string>() + ":" +
                       std::to_string(e.payload["pct"].get<int>()));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"load:5", "gen:10", "gen:52", "gen:95"}));

    // The loaded tier stays: no second "load".
    clear_events();
    args.name = "Calm";
    args.variants = 1;
    auto again = musicgen_generate(args);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)["path"], (dir / "Calm 4.flac").string());
    for (const auto& e : events("musicgen-progress")) EXPECT_EQ(e.payload["stage"], "gen");

    args.quality = "normal";
    EXPECT_EQ(musicgen_generate(args).error(), "model_missing:normal");

    musicgen_unload();
    auto after = musicgen_probe();
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ((*after)["tier"], "normal");
}

TEST_F(MusicgenTest, ProbeWithoutCudaAnswersNoGpu) {
    use_real_script();
    auto probe = musicgen_probe();
    ASSERT_TRUE(probe) << probe.error() << read_text(data_root / "musicgen.log");
    EXPECT_EQ((*probe)["gpu"], "");
    EXPECT_EQ((*probe)["vram"], 0.0);
    EXPECT_EQ((*probe)["free"], 0.0);
    EXPECT_EQ((*probe)["tier"], "");
}

TEST_F(MusicgenTest, AvailableOnlyWhenTheServiceIsInPlaceAndCanStart) {
    write_text(home / "not_a_program", "x");
    struct Case {
        const char* what;
        std::string python;
        std::string script;
        bool available;
    };
    const std::vector<Case> cases = {
        {"service in place", "/usr/bin/python3", (source_dir() / "modules/cvgen_serve.py").string(),
         true},
        {"script missing", "/usr/bin/python3", (home / "none.py").string(), false},
        {"python cannot run", (home / "not_a_program").string(),
         (source_dir() / "modules/cvgen_serve.py").string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setenv("CV_GEN_PY", c.python.c_str(), 1);
        setenv("CV_GEN_SCRIPT", c.script.c_str(), 1);
        EXPECT_EQ(musicgen_available(), c.available);
    }
}

TEST_F(MusicgenTest, DeveloperModeStartsWithoutADataFolder) {
    use_real_script();
    fs::remove_all(data_root);
    auto probe = musicgen_probe();
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_TRUE(fs::exists(data_root / "musicgen.log"));
}

TEST_F(MusicgenTest, StaleWorkFoldersGoWhenTheServiceStarts) {
    const fs::path out = generated_music_dir();
    write_text(out / "_tmp_cvgen_k1l2/part.flac", "x");
    write_text(out / "_tmp_mine/keep.txt", "the user's");
    write_text(out / "_tmp_cvgen_note.txt", "a file, not a work folder");
    write_text(out / "Song.flac", "track");
    use_real_script();
    ASSERT_TRUE(musicgen_probe());
    EXPECT_FALSE(fs::exists(out / "_tmp_cvgen_k1l2"));
    for (auto kept : {"_tmp_mine/keep.txt", "_tmp_cvgen_note.txt", "Song.flac"})
        EXPECT_TRUE(fs::exists(out / kept)) << kept;
}

// "hold" is answered only after a later "release"; its progress line tells
// that the service has read it.
constexpr std::string_view kHoldScript =
    "    if cmd == 'hold':\n        held = req\n"
    "        send({'ev': 'progress', 'id': req['id'], 'tag': 'held', 'pct': 0, 'stage': 'gen'})\n"
    "        continue\n";

TEST_F(MusicgenTest, RepliesAreRoutedByIdWhateverTheirOrder) {
    use_fake_script(
        std::string(kHoldScript) +
        "    if cmd == 'release':\n"
        "        send({'id': req['id'], 'ok': True, 'which': 'release'})\n"
        "        send({'ev': 'progress', 'id': held['id'], 'tag': 't', 'pct': 50, 'stage': "
        "'gen'})\n"
        "        send({'id': held['id'], 'ok': True, 'which': 'hold'})\n        continue\n");
    auto held = std::async(std::launch::async, [] { return musicgen_request(cmd("hold"), 60); });
    // The release must go out after the service has read the held request.
    wait_for_progress();
    auto released = musicgen_request(cmd("release"), 60);
    ASSERT_TRUE(released) << released.error();
    EXPECT_EQ((*released)["which"], "release");
    auto h = held.get();
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ((*h)["which"], "hold");
    auto progress = events("musicgen-progress");
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[1].payload.dump(), R"({"ev":"progress","id":)" +
                                              std::to_string((*h)["id"].get<uint64_t>()) +
                                              R"(,"tag":"t","pct":50,"stage":"gen"})");
}

struct FailureCase {
    const char* cmd;
    const char* error;
};

class MusicgenFailures : public MusicgenTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MusicgenFailures, AnswerTheClientsErrorTexts) {
    use_fake_script(
        "    if cmd == 'bare':\n        send({'id': req['id'], 'ok': False})\n"
        "    elif cmd == 'said':\n        send({'id': req['id'], 'ok': False, 'error': 'нет "
        "звука'})\n"
        "    elif cmd == 'texttrue':\n        send({'id': req['id'], 'ok': 'true'})\n"
        "    elif cmd == 'die':\n        sys.exit(3)\n"
        "    elif cmd == 'never':\n        pass\n"
        "    else:\n        send({'id': req['id'], 'ok': False, 'error': 'unknown cmd'})\n");
    const uint64_t timeout = std::string(GetParam().cmd) == "never" ? 1 : 60;
    EXPECT_EQ(musicgen_request(cmd(GetParam().cmd), timeout).error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MusicgenFailures,
    ::testing::Values(FailureCase{"bare", "error"}, FailureCase{"said", "нет звука"},
                      FailureCase{"texttrue", "error"}, FailureCase{"other", "unknown cmd"},
                      FailureCase{"die", "exited"}, FailureCase{"never", "timeout"}),
    [](const auto& info) { return std::string(info.param.cmd); });

TEST_F(MusicgenTest, QuickRestartDoesNotFailRequestsToTheNewService) {
    use_fake_script("    send({'id': req['id'], 'ok': True, 'pid': os.getpid()})\n");
    std::set<int64_t> pids;
    for (int i = 0; i < 8; ++i) {
        stop_musicgen_service();
        auto r = musicgen_request(cmd("probe"), 60);
        ASSERT_TRUE(r) << "round " << i << ": " << r.error();
        pids.insert((*r)["pid"].get<int64_t>());
    }
    EXPECT_EQ(pids.size(), 8u);
}

// The old service's end is read only after the new one holds a request:
// that request belongs to the new service and must not fail with it.
TEST_F(MusicgenTest, AnOldServiceEndingLateLeavesTheNewServicesRequests) {
    use_fake_script(std::string(kHoldScript) +
                    "    if cmd == 'release':\n"
                    "        send({'id': held['id'], 'ok': True, 'which': 'hold'})\n"
                    "    send({'id': req['id'], 'ok': True})\n");
    ASSERT_TRUE(musicgen_request(cmd("ping"), 60));

    std::promise<void> drained;
    auto drained_future = drained.get_future();
    std::atomic<bool> first{true};
    set_musicgen_reader_end_hook([&](const std::function<void()>& drain) {
        if (!first.exchange(false)) return drain();
        wait_for_progress();
        drain();
        drained.set_value();
    });
    struct Unhook {
        ~Unhook() { set_musicgen_reader_end_hook(nullptr); }
    } unhook;

    stop_musicgen_service();
    auto held = std::async(std::launch::async, [] { return musicgen_request(cmd("hold"), 60); });
    ASSERT_EQ(drained_future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_TRUE(musicgen_request(cmd("release"), 60));
    auto h = held.get();
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ((*h)["which"], "hold");
}

// The installed layout: the program writes the carried script itself, runs
// the system's Python with the tier's packages on its path and points the
// service at the generation root's checkpoints.
TEST_F(MusicgenTest, InstalledLayoutGetsTheCarriedScript) {
    unsetenv("CV_GEN_PY");
    unsetenv("CV_ACE_ROOT");
    const fs::path gen = data_root / "musicgen";
    fs::create_directories(musicgen_packages_in(gen));
    fs::create_directories(gen / "ace");
    fs::copy(source_dir() / "testing/gen_standins/torch", musicgen_packages_in(gen) / "torch",
             fs::copy_options::recursive);
    fs::copy(source_dir() / "testing/gen_standins/acestep", gen / "ace" / "acestep",
             fs::copy_options::recursive);
    const std::string digest(64, 'c');
    set_gen_list_override(
        "v\tgen-test\ni\tgen_fast\tmusicgen/py/site-packages/t.whl.ok\tp.zip\t1\t" + digest +
        "\tx\n");
    EXPECT_FALSE(musicgen_paths());  // the package is not unpacked yet
    write_text(gen / "py" / "site-packages" / "t.whl.ok", digest);
    for (auto f : {"acestep-v15-turbo", "vae", "Qwen3-Embedding-0.6B"})
        write_text(gen / "checkpoints" / f / "model.safetensors", "w");
    setenv("CV_FAKE_CUDA_TOTAL_GIB", "4", 1);
    const fs::path script = gen / "cvgen_serve.py";
    const std::string carried(musicgen_script());

    ASSERT_TRUE(musicgen_paths());
    auto probe = musicgen_probe();
    ASSERT_TRUE(probe) << probe.error() << read_text(data_root / "musicgen.log");
    EXPECT_EQ((*probe)["tier"], "fast");
    EXPECT_EQ((*probe)["have"].dump(), R"({"fast":true,"normal":false,"best":false})");
    EXPECT_EQ(read_text(script), carried);

    struct Case {
        const char* name;
        std::string script;  // what lies there before the start
        bool rewritten;
    };
    const Case cases[] = {
        {"identical", carried, false},
        {"one byte off", carried.substr(0, carried.size() - 1) + "#", true},
        {"shorter", carried.substr(0, 100), true},
    };
    for (const auto& c : cases) {
        stop_musicgen_service();
        write_text(script, c.script);
        const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
        fs::last_write_time(script, old_time);
        ASSERT_TRUE(musicgen_probe()) << c.name;
        EXPECT_EQ(read_text(script), carried) << c.name;
        EXPECT_EQ(fs::last_write_time(script) != old_time, c.rewritten) << c.name;
    }
}

TEST_F(MusicgenTest, MissingServiceFilesAnswerNotInstalled) {
    unsetenv("CV_GEN_PY");
    EXPECT_EQ(musicgen_request(cmd("probe"), 5).error(), "not_installed");
    setenv("CV_GEN_PY", "/usr/bin/python3", 1);
    setenv("CV_GEN_SCRIPT", (home / "absent.py").c_str(), 1);
    EXPECT_EQ(musicgen_request(cmd("probe"), 5).error(), "not_installed");
}

TEST(GenerateRequest, BoundsEveryValue) {
    struct Case {
        GenerateArgs in;
        std::string expected;
    };
    auto args = [](double duration, std::optional<std::string> name,
                   std::optional<uint32_t> variants, std::optional<uint32_t> bpm,
                   std::optional<double> fade) {
        GenerateArgs a;
        a.caption = "c";
        a.duration = duration;
        a.quality = "ultra";
        a.name = std::move(name);
        a.variants = variants;
        a.bpm = bpm;
        a.fade_out = fade;
        return a;
    };
    const std::string long_name(121, 'a');
    const std::string ok_name = std::string(118, 'b') + "Яя";
    const Case cases[] = {
        {args(3, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
         R"({"cmd":"generate","caption":"c","duration":5.0,"quality":"ultra","out":"/o","name":"Corvanta","tag":null,"variants":1,"bpm":null,"fade_out":0.0})"},
        {args(600, "a/b", 0, 39, -2),
         R"({"cmd":"generate","caption":"c","duration":240.0,"quality":"ultra","out":"/o","name":"Corvanta","tag":null,"variants":1,"bpm":null,"fade_out":0.0})"},
        {args(45, "Calm", 2, 40, 4.5),
         R"({"cmd":"generate","caption":"c","duration":45.0,"quality":"ultra","out":"/o","name":"Calm","tag":null,"variants":2,"bpm":40,"fade_out":4.5})"},
        {args(45, long_name, 7, 221, 30),
         R"({"cmd":"generate","caption":"c","duration":45.0,"quality":"ultra","out":"/o","name":"Corvanta","tag":null,"variants":3,"bpm":null,"fade_out":10.0})"},
        {args(45, ok_name, 3, 220, 0),
         std::string(
             R"({"cmd":"generate","caption":"c","duration":45.0,"quality":"ultra","out":"/o","name":")")
             .append(ok_name)
             .append(R"(","tag":null,"variants":3,"bpm":220,"fade_out":0.0})")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::encode(build_generate_request(c.in, "/o")), c.expected);
    }
    for (auto bad : {"", ".", "..", "a\\b", "a:b", "a?b", "a\tb", "end.", "end "}) {
        EXPECT_EQ(build_generate_request(args(10, bad, 1, 100, 1), "/o").name, "Corvanta") << bad;
    }
}

class MusicgenDelete : public ModulesFixture {};

TEST_F(MusicgenDelete, RemovesOnlyTracksInsideTheFolder) {
    EXPECT_EQ(musicgen_delete((home / "x.flac").string()).error(), "dir");
    const fs::path dir = generated_music_dir();
    write_text(dir / "Calm.flac", "1");
    write_text(dir / "Calm.flac.json", "{}");
    write_text(dir / "Calm 2.flac", "2");
    write_text(dir / "Calm 2.flac.json", "{}");
    write_text(dir / "sub" / "deep.flac", "3");
    write_text(home / "Documents" / "Corvanta_Exports" / "Созданная музыкаX" / "y.flac", "4");
    write_text(home / "elsewhere.flac", "5");

    EXPECT_EQ(musicgen_delete(dir.string()).error(), "not_gen");
    EXPECT_EQ(musicgen_delete((dir / "sub").string()).error(), "not_gen");
    EXPECT_EQ(musicgen_delete((home / "elsewhere.flac").string()).error(), "not_gen");
    EXPECT_EQ(
        musicgen_delete((home / "Documents/Corvanta_Exports/Созданная музыкаX/y.flac").string())
            .error(),
        "not_gen");
    EXPECT_EQ(musicgen_delete((dir / "missing.flac").string()).error(), "gone");

    ASSERT_TRUE(musicgen_delete((dir / "sub" / ".." / "Calm.flac").string()));
    EXPECT_FALSE(fs::exists(dir / "Calm.flac"));
    EXPECT_FALSE(fs::exists(dir / "Calm.flac.json"));
    EXPECT_TRUE(fs::exists(dir / "Calm 2.flac"));
    EXPECT_TRUE(fs::exists(dir / "Calm 2.flac.json"));
    // The track went to the trash, with its origin recorded; the note did not.
    const fs::path trash = home / "share" / "Trash";
    EXPECT_EQ(read_text(trash / "files" / "Calm.flac"), "1");
    EXPECT_NE(read_text(trash / "info" / "Calm.flac.trashinfo").find("Path="), std::string::npos);
    EXPECT_FALSE(fs::exists(trash / "files" / "Calm.flac.json"));
    ASSERT_TRUE(musicgen_delete((dir / "sub" / "deep.flac").string()));
}

TEST_F(MusicgenDelete, DirIsCreatedAndAnswered) {
    const std::string dir = musicgen_dir();
    EXPECT_EQ(dir, (home / "Documents" / "Corvanta_Exports" / "Созданная музыка").string());
    EXPECT_TRUE(fs::is_directory(dir));
}

TEST_F(MusicgenDelete, AGpuAloneNeverMakesGenerationAvailable) {
    // No service in place: nothing here could be installed for this system.
    for (auto total : {"3533", "24576"}) {
        reset_gpu_cache_for_test();
        std::string line = std::string("NVIDIA GeForce RTX 3050, ") + total + "\n";
        set_gpu_tool_runner([line](const std::vector<std::string>&) { return line; });
        EXPECT_FALSE(musicgen_available()) << total;
    }
}

}  // namespace
}  // namespace cv::modules::test
