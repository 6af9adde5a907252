// The program's own search engine (onnx/aisearch_serve.mjs on the ONNX
// runtime) end to end through the AI requests, on the small model set of
// aisearch/testdata/clap_models.py: its text model puts "dog" near a 300 Hz
// tone, "beep" near a 1500 Hz one and "rain" near noise above 3 kHz.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <set>
#include <thread>

#include "aisearch/busy.h"
#include "aisearch/models.h"
#include "aisearch/search.h"
#include "aisearch/service.h"
#include "aisearch/test_support.h"
#include "core/path_text.h"
#include "core/test_fixtures.h"
#include "platform/line_child.h"
#include "platform/presence.h"
#include "platform/process.h"
#include "platform/test_program_kill.h"
#include "testing/resolve_mock/fake_resolve.h"

namespace cv::aisearch {
namespace {

namespace fs = std::filesystem;

using cv::testing::eventually;
using cv::testing::read_text;
using cv::testing::write_text;
using testing::AiWorld;
using testing::DecoderHold;

constexpr const char* kDog = "sine=frequency=300:duration=1.5:sample_rate=16000";
constexpr const char* kBeep = "sine=frequency=1500:duration=0.6:sample_rate=16000";
constexpr const char* kRain = "anoisesrc=d=2.5:c=white:r=16000,highpass=f=3000";

struct Library {
    fs::path dog, beep, rain;
};

Library make_library(AiWorld& w) {
    return {w.made_sound("animals/dog.wav", kDog), w.made_sound("beep.wav", kBeep),
            w.made_sound("weather/rain.flac", kRain)};
}

std::vector<std::string> roots(const AiWorld& w) {
    return {w.library.string()};
}

// A private world on the own engine with the small model set ("" or a
// variant) and the three sounds.
struct EngineWorld {
    AiWorld w{false, false};
    Library lib;
    explicit EngineWorld(const std::string& variant = "") {
        w.use_own_engine();
        w.make_models(variant);
        lib = make_library(w);
    }
};

// The paths of a reply's items, in order.
std::vector<std::string> paths(const Json& reply) {
    std::vector<std::string> out;
    for (const auto& item : reply["items"]) out.push_back(item[0].get<std::string>());
    return out;
}

double score_of(const Json& reply, const fs::path& p) {
    for (const auto& item : reply["items"])
        if (item[0] == p.string()) return item[1].get<double>();
    return -2;
}

std::string helper_log(const AiWorld& w) {
    return read_text(w.data_root / "studio_helper.log");
}

TEST(OwnSearchEngine, IndexesSearchesFindsSimilarNamesAndForgets) {
    AiWorld w(false, false);
    w.use_own_engine();
    w.make_models();
    ASSERT_TRUE(sfx_ai_available());
    const Library lib = make_library(w);
    // Neither a named pipe nor an empty file stops the run.
    ASSERT_EQ(::mkfifo((w.library / "pipe.wav").c_str(), 0600), 0);
    write_text(w.library / "empty.wav", "");

    auto index = sfx_ai_index(roots(w), false, std::nullopt);
    ASSERT_TRUE(index) << index.error() << helper_log(w);
    EXPECT_EQ((*index)["embedded"], 3);
    EXPECT_EQ((*index)["failed"], 1) << "the empty file";
    Json last;
    for (const auto& [name, payload] : w.events())
        if (name == "sfx-ai-progress") last = payload;
    EXPECT_EQ(last["done"], 4);
    EXPECT_EQ(last["total"], 4);

    auto load = sfx_ai_load(roots(w), false);
    ASSERT_TRUE(load) << load.error();
    ASSERT_EQ((*load)["items"].size(), 3u);
    std::map<std::string, Json> items;
    for (const auto& item : (*load)["items"]) items[item[0].get<std::string>()] = item;
    EXPECT_EQ(items[lib.dog.string()][4], "dog");
    EXPECT_EQ(items[lib.beep.string()][4], "beep");
    EXPECT_EQ(items[lib.rain.string()][4], "rain");
    EXPECT_NEAR(items[lib.dog.string()][1].get<double>(), 1.5, 0.05);
    EXPECT_NEAR(items[lib.rain.string()][1].get<double>(), 2.5, 0.05);
    EXPECT_EQ(json::dump((*load)["roots"]), "[[\"" + w.library.string() + "\",4,4]]");

    struct Query {
        const char* text;
        fs::path best;
    };
    for (const auto& q : std::vector<Query>{{"dog", lib.dog},
                                            {"Dog barking", lib.dog},
                                            {"rain storm", lib.rain},
                                            {"a beep", lib.beep}}) {
        auto found = sfx_ai_search(q.text, std::nullopt, true);
        ASSERT_TRUE(found) << found.error();
        ASSERT_EQ(paths(*found).size(), 3u) << q.text;
        EXPECT_EQ(paths(*found)[0], q.best.string()) << q.text;
        EXPECT_GE((*found)["items"][0][1].get<double>(), 0.4) << q.text;
        EXPECT_LT((*found)["items"][1][1].get<double>(), 0.2) << q.text;
    }
    auto limited = sfx_ai_search("rain", 1, true);
    ASSERT_TRUE(limited);
    EXPECT_EQ(paths(*limited), std::vector<std::string>{lib.rain.string()});

    auto like = sfx_ai_similar(lib.dog.string(), std::nullopt);
    ASSERT_TRUE(like) << like.error();
    EXPECT_EQ(paths(*like).size(), 2u) << "the sound itself is left out";
    EXPECT_EQ(score_of(*like, lib.dog), -2);

    auto names = sfx_ai_names({lib.dog.string(), lib.rain.string()});
    ASSERT_TRUE(names) << names.error();
    EXPECT_EQ((*names)["items"][lib.dog.string()][0][0], "Dog Bark");
    EXPECT_EQ((*names)["items"][lib.rain.string()][0][0], "Rain On Roof");

    auto forgot = sfx_ai_forget(lib.dog.string(), false);
    ASSERT_TRUE(forgot) << forgot.error();
    EXPECT_EQ((*forgot)["forgot"], true);
    auto after = sfx_ai_search("dog", std::nullopt, true);
    ASSERT_TRUE(after);
    EXPECT_EQ(score_of(*after, lib.dog), -2) << json::dump(*after);
    // Forgotten, then indexed again alone, as the screen does.
    auto again = sfx_ai_index(roots(w), false, std::vector<std::string>{lib.dog.string()});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)["embedded"], 1);
    EXPECT_EQ(paths(*sfx_ai_search("dog", std::nullopt, true))[0], lib.dog.string());
}

TEST(OwnSearchEngine, ASecondRunEmbedsOnlyTheChangedFileAndTheCacheOutlivesTheService) {
    AiWorld w(false, false);
    w.use_own_engine();
    w.make_models();
    const Library lib = make_library(w);
    auto first = sfx_ai_index(roots(w), false, std::nullopt);
    ASSERT_TRUE(first) << first.error() << helper_log(w);
    EXPECT_EQ((*first)["embedded"], 3);
    EXPECT_GT(sfx_ai_cache_size(), 0u);

    ASSERT_TRUE(stop_search_service());
    // The beep becomes a low tone: a new size and time.
    w.made_sound("beep.wav", "sine=frequency=300:duration=0.9:sample_rate=16000");
    auto second = sfx_ai_index(roots(w), false, std::nullopt);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ((*second)["embedded"], 1);
    EXPECT_EQ((*second)["indexed"], 3);
    auto found = sfx_ai_search("dog", std::nullopt, true);
    ASSERT_TRUE(found);
    EXPECT_GE(score_of(*found, lib.beep), 0.5) << "the changed file was analysed anew";

    // A removed file leaves the index with the next run.
    fs::remove(lib.rain);
    ASSERT_TRUE(sfx_ai_index(roots(w), false, std::nullopt));
    auto load = sfx_ai_load(roots(w), false);
    ASSERT_TRUE(load);
    EXPECT_EQ((*load)["items"].size(), 2u);

    // A library that reads as empty (an unmounted drive's folder) keeps its
    // analysis.
    const fs::path aside = w.tmp / "aside";
    fs::rename(w.library, aside);
    fs::create_directories(w.library);
    ASSERT_TRUE(sfx_ai_index(roots(w), false, std::nullopt));
    fs::remove_all(w.library);
    fs::rename(aside, w.library);
    auto kept = sfx_ai_load(roots(w), false);
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)["items"].size(), 2u);
}

// The items of a load of the library, by path.
std::map<std::string, Json> loaded_items(const AiWorld& w, bool music = false) {
    std::map<std::string, Json> items;
    auto load = sfx_ai_load(roots(w), music);
    if (!load) return items;
    for (const auto& item : (*load)["items"]) items[item[0].get<std::string>()] = item;
    return items;
}

TEST(OwnSearchEngine, AnIndexThatCouldNotBeWrittenIsWrittenByTheNextSave) {
    EngineWorld world;
    AiWorld& w = world.w;
    // The cache folder can't be made: every save of the run fails.
    const fs::path cache = w.data_root / "cache" / "sfx";
    fs::create_directories(cache.parent_path());
    write_text(cache, "in the way");
    auto index = sfx_ai_index(roots(w), false, std::nullopt);
    ASSERT_TRUE(index) << index.error() << helper_log(w);
    EXPECT_EQ((*index)["embedded"], 3);
    EXPECT_NE(helper_log(w).find("could not write"), std::string::npos) << helper_log(w);

    // Room again: the next save (here the one of a forget) writes the run.
    fs::remove(cache);
    ASSERT_TRUE(sfx_ai_forget((w.library / "nowhere.wav").string(), false));
    ASSERT_TRUE(stop_search_service());
    EXPECT_EQ(loaded_items(w).size(), 3u) << helper_log(w);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(cache)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"sounds.idx"});
}

TEST(OwnSearchEngine, ACutIndexFileKeepsTheEntriesItStillHolds) {
    EngineWorld world;
    AiWorld& w = world.w;
    ASSERT_TRUE(sfx_ai_index(roots(w), false, std::nullopt));
    ASSERT_TRUE(stop_search_service());
    // The last embedding cut in the middle (a copy or a disk that failed).
    const fs::path idx = w.data_root / "cache" / "sfx" / "sounds.idx";
    fs::resize_file(idx, fs::file_size(idx) - 10);
    EXPECT_EQ(loaded_items(w).size(), 2u) << helper_log(w);
    auto again = sfx_ai_index(roots(w), false, std::nullopt);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)["embedded"], 1) << "only the cut one is analysed again";
    EXPECT_EQ(loaded_items(w).size(), 3u);
}

TEST(OwnSearchEngine, AnIndexFileThatIsNoIndexIsMadeAnew) {
    const std::vector<std::pair<const char*, std::string>> table = {
        {"empty", ""},
        {"garbage", std::string(5000, '\x7f')},
        {"another version", std::string("CVAIIDX9") + std::string(64, '\0')},
        {"a header that is not JSON", std::string("CVAIIDX1\x05\0\0\0{{{{{", 17)},
        {"a header longer than the file", std::string("CVAIIDX1\xff\xff\xff\x7f{}", 14)},
        {"a named pipe", ""},
    };
    for (const auto& [what, bytes] : table) {
        AiWorld w(false, false);
        w.use_own_engine();
        w.make_models();
        make_library(w);
        const fs::path idx = w.data_root / "cache" / "sfx" / "sounds.idx";
        fs::create_directories(idx.parent_path());
        if (std::string_view(what) == "a named pipe")
            ASSERT_EQ(::mkfifo(idx.c_str(), 0600), 0);
        else
            write_text(idx, bytes);
        EXPECT_TRUE(loaded_items(w).empty()) << what;
        auto index = sfx_ai_index(roots(w), false, std::nullopt);
        ASSERT_TRUE(index) << what << ": " << index.error();
        EXPECT_EQ((*index)["embedded"], 3) << what;
        ASSERT_TRUE(stop_search_service());
        EXPECT_EQ(loaded_items(w).size(), 3u) << what << helper_log(w);
    }
}

TEST(OwnSearchEngine, AFolderBehindADeadLinkKeepsItsAnalysis) {
    EngineWorld world;
    AiWorld& w = world.w;
    // A folder of the library that is a link to a drive's folder.
    const fs::path drive =
        fs::weakly_canonical(w.made_sound("../drive/hits/hit.wav", kBeep)).parent_path();
    fs::create_directory_symlink(drive, w.library / "hits");
    ASSERT_TRUE(sfx_ai_index(roots(w), false, std::nullopt));
    const std::string hit = (w.library / "hits" / "hit.wav").string();
    ASSERT_EQ(loaded_items(w).count(hit), 1u);

    // The drive is unplugged: the link leads nowhere, which is no sign that
    // the sounds are gone.
    fs::rename(drive.parent_path(), w.tmp / "unplugged");
    ASSERT_TRUE(sfx_ai_index(roots(w), false, std::nullopt));
    EXPECT_EQ(loaded_items(w).count(hit), 1u);
    EXPECT_EQ(loaded_items(w).size(), 4u);
}

// A card mounted inside the library and unplugged leaves its empty folder:
// the presence service knows it was a drive, so its analysis stays.
TEST(OwnSearchEngine, ACardUnpluggedInsideTheLibraryKeepsItsAnalysis) {
    EngineWorld world;
    AiWorld& w = world.w;
    const fs::path card = w.library / "CARD";
    w.made_sound("CARD/hit.wav", kBeep);
    const std::string hit = (card / "hit.wav").string();
    for (const auto& r : roots(w)) platform::remember_points(r, {card.string()});
    platform::set_mount_table_for_tests([] { return std::vector<platform::MountEntry>{}; });
    ASSERT_TRUE(sfx_ai_index(roots(w), false, std::nullopt));
    ASSERT_EQ(loaded_items(w).count(hit), 1u);
    fs::remove_all(card);
    fs::create_directory(card);
    ASSERT_TRUE(sfx_ai_index(roots(w), false, std::nullopt));
    EXPECT_EQ(loaded_items(w).count(hit), 1u);
    // Back and emptied for real: gone.
    platform::set_mount_table_for_tests([card] {
        return std::vector<platform::MountEntry>{{card.string(), 9}};
    });
    ASSERT_TRUE(sfx_ai_index(roots(w), false, std::nullopt));
    EXPECT_EQ(loaded_items(w).count(hit), 0u);
    platform::set_mount_table_for_tests(nullptr);
    for (const auto& r : roots(w)) platform::forget_points(r);
}

TEST(OwnSearchEngine, ANameThatIsNotUtf8IsIndexedAndFoundByItsTextForm) {
    EngineWorld world;
    AiWorld& w = world.w;
    const Library& lib = world.lib;
    // Names are bytes: a Latin-1 name, and a sound in a folder whose name is
    // Latin-1, travel in the program's text form and are opened by their
    // bytes.
    const fs::path latin = w.library / "caf\xe9 \xff.wav";
    fs::copy_file(lib.beep, latin);
    const fs::path in_folder = w.library / "M\xfcsik" / "sub_low.wav";
    fs::create_directories(in_folder.parent_path());
    fs::copy_file(lib.rain, in_folder);
    // A line break or a quote in a name is no trouble.
    const fs::path odd = w.library / "two\nlines \"q\".wav";
    fs::copy_file(lib.rain, odd);
    auto index = sfx_ai_index(roots(w), false, std::nullopt);
    ASSERT_TRUE(index) << index.error();
    EXPECT_EQ((*index)["failed"], 0);
    auto load = sfx_ai_load(roots(w), false);
    ASSERT_TRUE(load);
    EXPECT_EQ(json::dump((*load)["roots"]), "[[\"" + w.library.string() + "\",6,6]]");
    std::set<std::string> items;
    for (const auto& it : (*load)["items"]) items.insert(it[0].get<std::string>());
    EXPECT_TRUE(items.contains(path_to_text(latin.string())));
    EXPECT_TRUE(items.contains(path_to_text(in_folder.string())));
    auto found = sfx_ai_search("rain", 3, true);
    ASSERT_TRUE(found);
    auto got = paths(*found);
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = {odd.string(), lib.rain.string(),
                                     path_to_text(in_folder.string())};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

TEST(OwnSearchEngine, CancelEndsALongRunWhilePaused) {
    AiWorld w(false, false);
    w.use_own_engine();
    w.make_models();
    for (int i = 0; i < 6; ++i) w.made_sound("s" + std::to_string(i) + ".wav", kBeep);
    ASSERT_TRUE(sfx_ai_pause(true));
    auto run =
        std::async(std::launch::async, [&] { return sfx_ai_index(roots(w), false, std::nullopt); });
    ASSERT_TRUE(eventually([&] {
        for (const auto& [name, payload] : w.events())
            if (name == "sfx-ai-progress" && payload["total"] == 6) return true;
        return false;
    }));
    // Requests are answered while the run waits.
    EXPECT_TRUE(sfx_ai_search("beep", std::nullopt, true));
    ASSERT_TRUE(sfx_ai_cancel());
    auto outcome = run.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "cancelled");

    ASSERT_TRUE(sfx_ai_pause(false));
    auto whole = sfx_ai_index(roots(w), false, std::nullopt);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ((*whole)["embedded"], 6) << "nothing was analysed while paused";
}

// The engine started by hand, for orders that must reach it in one write.
struct RawEngine {
    platform::Child child;
    explicit RawEngine(const AiWorld& w) {
        platform::SpawnOptions o;
        o.argv = search_service_command().value();
        o.env_set = {{"CS_ONNX", w.models_dir.string()}, {"CS_DATA", w.data_root.string()}};
        o.pipe_stdin = o.pipe_stdout = true;
        o.pipe_stderr = false;
        o.stderr_file = w.data_root / "studio_helper.log";
        child = platform::spawn_process(o).value();
    }
    ~RawEngine() {
        if (child.stdin_fd >= 0) ::close(child.stdin_fd);
        if (child.stdout_fd >= 0) ::close(child.stdout_fd);
        if (child.pid > 0) {
            platform::kill_process_tree(child.pid);
            platform::wait_process(child.pid);
        }
    }
    bool send(const std::string& lines) { return platform::write_to_pipe(child.stdin_fd, lines); }
    // The line of an index request of the library with `id`.
    static std::string index_line(const AiWorld& w, int id) {
        return "{\"cmd\":\"index\",\"roots\":" + json::dump(Json(roots(w))) +
               ",\"only\":null,\"id\":" + std::to_string(id) + "}\n";
    }
    // The replies (progress left out) by id, once `count` have come.
    std::map<int, Json> replies(size_t count) {
        std::map<int, Json> out;
        platform::read_lines(child.stdout_fd, {}, [&](std::string_view line) {
            auto j = json::parse(line);
            if (j && j->is_object() && j->contains("id")) out[(*j)["id"].get<int>()] = *j;
            return out.size() < count;
        });
        return out;
    }
};

TEST(OwnSearchEngine, ACancelReachesARunThatIsStillGettingReady) {
    EngineWorld world;
    AiWorld& w = world.w;
    RawEngine e(w);
    // The cancel comes before the run had its model set and its index.
    ASSERT_TRUE(e.send(RawEngine::index_line(w, 1) + RawEngine::index_line(w, 2) +
                       "{\"cmd\":\"cancel\",\"id\":3}\n"));
    auto r = e.replies(3);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[3]["ok"], true);
    EXPECT_EQ(r[1]["error"], "cancelled") << json::dump(r[1]);
    EXPECT_EQ(r[2]["error"], "cancelled")
        << "the run waiting behind the first: " << json::dump(r[2]);
    // A cancel with no run going stops nothing that comes after it.
    ASSERT_TRUE(e.send("{\"cmd\":\"cancel\",\"id\":4}\n" + RawEngine::index_line(w, 5)));
    auto after = e.replies(2);
    EXPECT_EQ(after[5]["ok"], true) << json::dump(after[5]);
    EXPECT_EQ(after[5]["embedded"], 3);
}

// The engine's processes below this program (Node and the decoders it
// started, those held by `hold` among them), the watchdog left out.
std::vector<pid_t> engine_processes(const DecoderHold& hold) {
    std::vector<pid_t> out;
    for (pid_t p : platform::descendant_pids(::getpid())) {
        const std::string cmd = cv::testing::command_line(p);
        if (cv::testing::process_runs(p) &&
            (cmd.find("aisearch_serve.mjs") != std::string::npos || cmd.starts_with("ffmpeg") ||
             hold.is_held_decoder(cmd)))
            out.push_back(p);
    }
    return out;
}

TEST(OwnSearchEngine, AnEngineKilledMidRunIsSeenAndStartedAgain) {
    AiWorld w(false, false);
    w.use_own_engine();
    w.make_models();
    for (int i = 0; i < 6; ++i) w.made_sound("s" + std::to_string(i) + ".wav", kDog);
    // The run stays at its first sound until the kill has happened.
    DecoderHold hold(w.tmp / "decoder-hold");
    auto run =
        std::async(std::launch::async, [&] { return sfx_ai_index(roots(w), false, std::nullopt); });
    ASSERT_TRUE(hold.wait_held());
    pid_t node = -1;
    for (pid_t p : engine_processes(hold))
        if (cv::testing::command_line(p).find("aisearch_serve.mjs") != std::string::npos) node = p;
    ASSERT_GT(node, 0);
    ASSERT_EQ(::kill(node, SIGKILL), 0);
    auto outcome = run.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "helper exited");
    // The held decoder among them: the engine's group ends with it.
    EXPECT_TRUE(eventually([&] { return engine_processes(hold).empty(); }))
        << engine_processes(hold).size() << " left";

    // The next run starts it again, on whatever the killed one had saved.
    hold.release();
    auto again = sfx_ai_index(roots(w), false, std::nullopt);
    ASSERT_TRUE(again) << again.error() << helper_log(w);
    EXPECT_EQ((*again)["indexed"], 6);
    EXPECT_EQ(helper_log(w).find("damaged"), std::string::npos) << helper_log(w);
    EXPECT_EQ(loaded_items(w).size(), 6u);
    std::vector<std::string> cache;
    for (const auto& e : fs::directory_iterator(w.data_root / "cache" / "sfx"))
        cache.push_back(e.path().filename());
    EXPECT_EQ(cache, std::vector<std::string>{"sounds.idx"});
}

// The program, killed with -9 while the engine indexes: the role of the
// program in the test below.
TEST(OwnSearchEngine, KillRoleIndexes) {
    if (!cv::testing::in_program_role()) GTEST_SKIP() << "run by NothingOutlivesAKilledProgram";
    AiWorld w(false, false);
    w.use_own_engine();
    w.make_models();
    for (int i = 0; i < 4; ++i) w.made_sound("s" + std::to_string(i) + ".wav", kDog);
    // Killed with its first sound's decoder held: the engine is mid-run.
    DecoderHold hold(w.tmp / "decoder-hold");
    std::thread([&] { (void)sfx_ai_index(roots(w), false, std::nullopt); }).detach();
    ASSERT_TRUE(hold.wait_held());
    write_text(std::getenv("CV_TEST_READY"), "indexing");
    cv::testing::wait_for_the_kill();
}

TEST(OwnSearchEngine, NothingOutlivesAKilledProgram) {
    cv::testing::TempDir tmp;
    const fs::path ready = tmp / "ready";
    auto r = cv::testing::kill_program_during("OwnSearchEngine.KillRoleIndexes", ready,
                                              {{"CV_TEST_READY", ready.string()}});
    ASSERT_TRUE(r.ready);
    EXPECT_GE(r.below.size(), 1u);
    EXPECT_TRUE(r.left.empty()) << r.left.size() << " left\n" << r.left_text;
}

TEST(OwnSearchEngine, AnEngineWhoseProgramHasGoneKeepsWhatItAnalysed) {
    EngineWorld world;
    AiWorld& w = world.w;
    {
        RawEngine e(w);
        ASSERT_TRUE(e.send(RawEngine::index_line(w, 1)));
        // Nobody reads its answers any more (the program has gone, its
        // input not yet closed): the run goes on to its end and is kept.
        std::string first;
        platform::read_lines(e.child.stdout_fd, {}, [&](std::string_view line) {
            first = line;
            return false;
        });
        ASSERT_NE(first.find("progress"), std::string::npos) << first;
        ::close(e.child.stdout_fd);
        e.child.stdout_fd = -1;
        EXPECT_TRUE(eventually([&] {
            return fs::exists(w.data_root / "cache" / "sfx" / "sounds.idx") ||
                   platform::try_wait_process(e.child.pid);
        }));
        ::close(e.child.stdin_fd);
        e.child.stdin_fd = -1;
        EXPECT_EQ(platform::wait_process(e.child.pid), 0) << helper_log(w);
        e.child.pid = -1;
    }
    EXPECT_EQ(loaded_items(w).size(), 3u) << helper_log(w);
}

TEST(OwnSearchEngine, PauseResumeAndCancelInEveryState) {
    EngineWorld world;
    AiWorld& w = world.w;
    RawEngine e(w);
    // Paused twice before the run: it waits, and other requests are answered.
    ASSERT_TRUE(e.send("{\"cmd\":\"pause\",\"id\":1}\n{\"cmd\":\"pause\",\"id\":2}\n" +
                       RawEngine::index_line(w, 3) +
                       "{\"cmd\":\"search\",\"text\":\"dog\",\"id\":4}\n"));
    auto first = e.replies(3);
    EXPECT_EQ(first.count(3), 0u) << "the run went on while paused";
    EXPECT_EQ(first[4]["ok"], true);
    // Resumed twice: the run goes to its end once.
    ASSERT_TRUE(e.send("{\"cmd\":\"resume\",\"id\":5}\n{\"cmd\":\"resume\",\"id\":6}\n"));
    auto second = e.replies(3);
    EXPECT_EQ(second[3]["ok"], true) << json::dump(second[3]);
    EXPECT_EQ(second[3]["embedded"], 3);
    // A cancel after the end stops nothing later; a second run finds
    // nothing to do.
    ASSERT_TRUE(e.send("{\"cmd\":\"cancel\",\"id\":7}\n" + RawEngine::index_line(w, 8)));
    auto third = e.replies(2);
    EXPECT_EQ(third[7]["ok"], true);
    EXPECT_EQ(third[8]["ok"], true) << json::dump(third[8]);
    EXPECT_EQ(third[8]["embedded"], 0);
}

TEST(OwnSearchEngine, ManyRequestsAtOnceAreEachAnswered) {
    EngineWorld world;
    AiWorld& w = world.w;
    const Library& lib = world.lib;
    RawEngine e(w);
    const std::string roots = json::dump(Json(std::vector<std::string>{w.library.string()}));
    ASSERT_TRUE(e.send(RawEngine::index_line(w, 1)));
    ASSERT_EQ(e.replies(1)[1]["ok"], true);
    // Searches, similar sounds, names, loads and pauses in one write, while
    // a second run goes on.
    std::string lines = RawEngine::index_line(w, 2);
    const std::string dog = json::dump(Json(lib.dog.string()));
    for (int i = 3; i < 63; ++i) {
        const std::string id = ",\"id\":" + std::to_string(i) + "}\n";
        switch (i % 5) {
            case 0:
                lines += "{\"cmd\":\"search\",\"text\":\"rain\",\"limit\":5" + id;
                break;
            case 1:
                lines += "{\"cmd\":\"similar\",\"path\":" + dog + ",\"limit\":5" + id;
                break;
            case 2:
                lines += "{\"cmd\":\"names\",\"paths\":[" + dog + "]" + id;
                break;
            case 3:
                lines += "{\"cmd\":\"load\",\"roots\":" + roots + id;
                break;
            default:
                lines += "{\"cmd\":\"music_search\",\"text\":\"dog\"" + id;
                break;
        }
    }
    ASSERT_TRUE(e.send(lines));
    auto r = e.replies(61);
    ASSERT_EQ(r.size(), 61u);
    for (const auto& [id, reply] : r) {
        EXPECT_EQ(reply["ok"], true) << json::dump(reply);
        if (id % 5 == 0 && id > 2) {
            EXPECT_EQ(reply["items"][0][0], lib.rain.string()) << json::dump(reply);
        }
    }
}

TEST(OwnSearchEngine, MusicIndexHasMoodsGenresTempoAndInstruments) {
    AiWorld w(false, false);
    w.use_own_engine();
    w.make_models("plain");
    const Library lib = make_library(w);
    // Clicks twice a second over eight seconds: 120 beats a minute.
    const fs::path beat = w.made_sound(
        "beat.wav", "aevalsrc='if(lt(mod(t,0.5),0.02),sin(2*PI*1500*t),0)':d=8:s=16000");
    auto index = sfx_ai_index(roots(w), true, std::nullopt);
    ASSERT_TRUE(index) << index.error() << helper_log(w);
    auto load = sfx_ai_load(roots(w), true);
    ASSERT_TRUE(load) << load.error();
    std::map<std::string, Json> items;
    for (const auto& item : (*load)["items"]) items[item[0].get<std::string>()] = item;
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[lib.rain.string()][2][0], "calm");
    EXPECT_EQ(items[lib.rain.string()][3][0], "ambient");
    EXPECT_EQ(items[lib.dog.string()][6][0], "bass");
    EXPECT_NEAR(items[beat.string()][4].get<double>(), 120, 3);
    EXPECT_GT(items[lib.rain.string()][5].get<double>(),
              items[lib.dog.string()][5].get<double>() - 1);
    auto found = music_ai_search("storm", std::nullopt);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(paths(*found)[0], lib.rain.string());
    // The sound index is another one.
    auto sounds = sfx_ai_load(roots(w), false);
    ASSERT_TRUE(sounds);
    EXPECT_TRUE((*sounds)["items"].empty());
}

TEST(OwnSearchEngine, AModelSetThatDoesNotFitAnswersModelsInWords) {
    struct Case {
        const char* variant;
        const char* broken;  // a file written over with junk, or ""
        const char* words;   // what the service's log says
    };
    const std::vector<Case> table = {
        {"wrong_mels", "", "input_features"},
        {"wrong_dim", "", "text_embeds"},
        {"", "clap_tok/tokenizer.json", "tokenizer.json"},
        {"", "clap_mel.npy", "clap_mel.npy"},
        {"", "clap_labels.npz", "clap_labels.npz"},
        {"", "clap_audio_int8.onnx", "audio model"},
    };
    for (const auto& c : table) {
        AiWorld w(false, false);
        w.use_own_engine();
        w.make_models(c.variant);
        if (*c.broken) write_text(w.models_dir / c.broken, "{");
        make_library(w);
        auto found = sfx_ai_search("dog", std::nullopt, true);
        ASSERT_FALSE(found) << c.variant << c.broken;
        EXPECT_EQ(found.error(), "models");
        auto index = sfx_ai_index(roots(w), false, std::nullopt);
        ASSERT_FALSE(index);
        EXPECT_EQ(index.error(), "models");
        EXPECT_NE(helper_log(w).find(c.words), std::string::npos) << helper_log(w);
        // The service is still there for the next request.
        EXPECT_TRUE(sfx_ai_pause(false));
    }
}

TEST(OwnSearchEngine, AvailableNeedsTheModelsTheTokenizerAndNode) {
    AiWorld w(false, false);
    w.use_own_engine();
    EXPECT_FALSE(sfx_ai_available()) << "no models";
    w.make_models();
    EXPECT_TRUE(sfx_ai_available());
    fs::remove(w.models_dir / "clap_tok" / "tokenizer.json");
    EXPECT_FALSE(sfx_ai_available());
    auto found = sfx_ai_search("dog", std::nullopt, true);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "models");
    w.make_models();
    w.env.set("PATH", (w.tmp / "empty").string());
    EXPECT_FALSE(sfx_ai_available()) << "no node";
    auto none = sfx_ai_search("dog", std::nullopt, true);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "helper");
}

}  // namespace
}  // namespace cv::aisearch
