// The cut-out run: checks, the engine's lines, the job folder, the cache and
// the work-folder clean-up.
#include "cutout/run.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <fstream>
#include <future>
#include <thread>

#include "cutout/engine_run.h"
#include "cutout/test_support.h"
#include "modules/helper.h"
#include "platform/process.h"

namespace cv::cutout {
namespace {

using test::CutoutFixture;
using test::read_text;
using test::write_text;

std::string code(const Result<Json>& r) {
    return r ? "ok" : r.error();
}

std::vector<std::string> result_files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::string n = e.path().filename().string();
        if (n.starts_with("cut_") || n.starts_with("mask_")) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// An engine that writes both files and prints `lines`.
std::string writing_engine(const std::string& lines) {
    return "printf x > \"$2/cut.png\"; printf y > \"$2/mask.png\"\n" + lines;
}

using CutoutRun = CutoutFixture;

TEST_F(CutoutRun, SourceChecks) {
    write_text(home / "photo.JPG", "x");
    write_text(home / "a.WebP", "x");
    write_text(home / "photo.tif", "x");
    write_text(home / "noext", "x");
    write_text(home / ".png", "x");
    fs::create_directories(home / "x.png");
    for (const char* ok : {"photo.JPG", "a.WebP"})
        EXPECT_TRUE(check_cutout_source((home / ok).string())) << ok;
    for (const char* bad : {"photo.tif", "noext", ".png", "x.png", "missing.png"})
        EXPECT_EQ(check_cutout_source((home / bad).string()).error(), "read") << bad;

    // 300 MiB pass, one byte more does not.
    for (auto [size, pass] : {std::pair{314'572'800ull, true}, {314'572'801ull, false}}) {
        fs::path big = home / "big.png";
        { std::ofstream(big).close(); }
        fs::resize_file(big, size);
        EXPECT_EQ(static_cast<bool>(check_cutout_source(big.string())), pass) << size;
    }
}

TEST_F(CutoutRun, MissingPiecesAnswerTheirCodes) {
    write_text(home / "p.png", "x");
    const std::string pic = (home / "p.png").string();
    EXPECT_EQ(code(cutout_run(pic)), "no_engine");
    script_engine(writing_engine("echo 'OK x\t1\t1\t0\t0\t1\t1'"));
    EXPECT_EQ(code(cutout_run(pic)), "no_model");
    EXPECT_EQ(engine_runs(), 0);
    {
        // The data root lies below a file: no work folder can be made.
        write_text(home / "blocker", "");
        cv::testing::ScopedEnv env("LOCALAPPDATA", (home / "blocker").string());
        EXPECT_EQ(code(cutout_run(pic)), "no_dir");
    }
    // A helper-less interpreter that cannot start: no_engine from the run.
    install_model();
    write_text(home / "noexec", "");
    cv::testing::ScopedEnv env("CV_CUTOUT_PY", (home / "noexec").string());
    EXPECT_EQ(code(cutout_run(pic)), "no_engine");
}

TEST_F(CutoutRun, EngineLinesDecideTheOutcome) {
    install_model();
    struct Case {
        std::string body, want;
        std::vector<int64_t> numbers;  // w, h, bbox
    } cases[] = {
        {writing_engine("printf 'OK x\\t1920\\t1080\\t10\\t20\\t500\\t600\\n'"),
         "ok",
         {1920, 1080, 10, 20, 500, 600}},
        {writing_engine("printf 'OK x\\t1920\\tabc\\n'"), "ok", {1920, 0, 0, 0, 0, 0}},
        {writing_engine("echo OK"), "unknown", {}},
        {writing_engine("echo 'ERR memory out of VRAM'"), "memory", {}},
        {writing_engine("echo 'ERR  read after an extra space'"), "read", {}},
        {writing_engine("echo 'ERR model broke'"), "model", {}},
        {writing_engine("echo 'ERR no_background busy'"), "no_background", {}},
        {writing_engine("echo 'ERR oops'"), "unknown", {}},
        {writing_engine("echo 'ERR '"), "unknown", {}},
        {writing_engine("echo ERR"), "unknown", {}},
        {writing_engine("printf 'OK x\\t1\\t1\\t0\\t0\\t1\\t1\\n'; echo 'ERR memory'"),
         "memory",
         {}},
        {writing_engine("echo 'ERR memory'; printf 'OK x\\t2\\t3\\t0\\t0\\t1\\t1\\r\\n'"),
         "ok",
         {2, 3, 0, 0, 1, 1}},
        {"printf 'OK x\\t1\\t1\\t0\\t0\\t1\\t1\\n'", "unknown", {}},  // no files
        {": > \"$2/cut.png\"; printf y > \"$2/mask.png\"; echo 'OK x'", "unknown", {}},
        {writing_engine("printf '\\377\\376 bad\\nOK x\\t5\\t6\\n'"), "ok", {5, 6, 0, 0, 0, 0}},
        {writing_engine("exit 3"), "unknown", {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        script_engine(c.body);
        fs::path pic = home / ("p" + std::to_string(n++) + ".png");
        write_text(pic, "x");
        auto r = cutout_run(pic.string());
        ASSERT_EQ(code(r), c.want) << c.body;
        if (!r) continue;
        EXPECT_EQ((*r)["w"], c.numbers[0]);
        EXPECT_EQ((*r)["h"], c.numbers[1]);
        EXPECT_EQ((*r)["bbox"], Json(std::vector<int64_t>(c.numbers.begin() + 2, c.numbers.end())));
        EXPECT_EQ((*r)["src"], pic.string());
    }
    EXPECT_NE(log_text().find("cutout: "), std::string::npos);
    EXPECT_NE(log_text().find(" — memory out of VRAM"), std::string::npos);
}

TEST_F(CutoutRun, ProgressEventsCarryTheJobAndTheFraction) {
    install_model();
    script_engine(
        writing_engine("echo 'P 0.5'; echo 'P abc'; echo 'P inf'; echo 'P'; "
                       "echo 'OK x\t1\t1\t0\t0\t1\t1'"));
    write_text(home / "p.png", "x");
    auto r = cutout_run((home / "p.png").string());
    ASSERT_TRUE(r) << r.error();
    auto ev = events("cutout-progress");
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].payload,
              Json::parse(R"({"id":")" + (*r)["id"].get<std::string>() + R"(","p":0.5})"));
    EXPECT_EQ(ev[1].payload["p"], 0);
    EXPECT_TRUE(ev[2].payload["p"].is_null());
}

TEST_F(CutoutRun, EngineGetsItsCommandLineAndEnvironment) {
    install_model();
    script_engine(writing_engine(
        "printf '%s' \"$PYTHONUTF8$PYTHONIOENCODING\" > \"$2/env\"; pwd > \"$2/cwd\"; "
        "printf '%s|%s' \"$ORT_DISABLE_TELEMETRY\" \"$XDG_CACHE_HOME\" > \"$2/ort\"; "
        "echo 'OK x\t1\t1\t0\t0\t1\t1'"));
    write_text(home / "p.png", "x");
    auto r = cutout_run((home / "p.png").string());
    ASSERT_TRUE(r) << r.error();
    fs::path folder = fs::path((*r)["cut"].get<std::string>()).parent_path();
    EXPECT_EQ(read_text(runs_file()), (home / "p.png").string() + "|" + folder.string() +
                                          "|--model|" +
                                          (data_root / "models" / kModelName).string() + "|\n");
    EXPECT_EQ(read_text(folder / "env"), "1utf-8");
    EXPECT_EQ(read_text(folder / "cwd"), fs::canonical("/bin").string() + "\n");
    // The ONNX runtime's reports off, and its cache in the program's own.
    EXPECT_EQ(read_text(folder / "ort"), "1|" + (data_root / "onnx_cache").string());
}

TEST_F(CutoutRun, ResultIsCachedAndRunAgainWhenAFileIsGone) {
    install_model();
    script_engine(writing_engine("echo 'P 0.5'; echo 'OK x\t4\t3\t0\t0\t4\t3'"));
    fs::path pic = home / "p.png";
    write_text(pic, "x");
    auto first = cutout_run(pic.string());
    ASSERT_TRUE(first) << first.error();
    fs::path folder = data_root / "cutout" / "work" / (*first)["id"].get<std::string>();
    EXPECT_EQ(Json::parse(read_text(folder / "info.json")), *first);
    EXPECT_TRUE(fs::is_regular_file((*first)["cut"].get<std::string>()));
    EXPECT_FALSE(fs::exists(folder / "cut.png"));

    auto again = cutout_run(pic.string());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(engine_runs(), 1);
    EXPECT_EQ(events("cutout-progress").size(), 1u);

    // The cut is gone: the engine runs again and only the new pair remains.
    fs::remove((*first)["cut"].get<std::string>());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto third = cutout_run(pic.string());
    ASSERT_TRUE(third);
    EXPECT_EQ(engine_runs(), 2);
    EXPECT_NE((*third)["cut"], (*first)["cut"]);
    auto names = result_files(folder);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(folder / names[0], fs::path((*third)["cut"].get<std::string>()));
    EXPECT_EQ(folder / names[1], fs::path((*third)["mask"].get<std::string>()));

    // A new modification time is a new job.
    struct timeval t[2] = {{1600000000, 0}, {1600000000, 0}};
    ::utimes(pic.c_str(), t);
    auto fourth = cutout_run(pic.string());
    ASSERT_TRUE(fourth);
    EXPECT_NE((*fourth)["id"], (*first)["id"]);
}

// The result is kept under what made it: a model placed or changed since,
// or another engine, cuts the picture again instead of answering the old cut.
TEST_F(CutoutRun, ANewModelOrEngineCutsThePictureAgain) {
    install_model();
    script_engine(writing_engine("echo 'OK x\t4\t3\t0\t0\t4\t3'"));
    fs::path pic = home / "p.png";
    write_text(pic, "x");
    auto first = cutout_run(pic.string());
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(cutout_run(pic.string()));
    EXPECT_EQ(engine_runs(), 1);

    write_text(*cutout_model_path(), "another, larger model file");
    auto second = cutout_run(pic.string());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(engine_runs(), 2);
    EXPECT_NE((*second)["id"], (*first)["id"]);
    EXPECT_TRUE(fs::is_regular_file((*first)["cut"].get<std::string>()))
        << "the earlier cut keeps its path: it may be placed";

    script_engine(writing_engine("echo 'P 0.5'; echo 'OK x\t4\t3\t0\t0\t4\t3'"));
    auto third = cutout_run(pic.string());
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(engine_runs(), 3);
    EXPECT_NE((*third)["id"], (*second)["id"]);
}

TEST_F(CutoutRun, TwoRunsOfOnePictureShareOneResult) {
    install_model();
    script_engine(writing_engine("sleep 0.3; echo 'OK x\t4\t3\t0\t0\t4\t3'"));
    fs::path pic = home / "p.png";
    write_text(pic, "x");
    auto a = std::async(std::launch::async, [&] { return cutout_run(pic.string()); });
    auto b = std::async(std::launch::async, [&] { return cutout_run(pic.string()); });
    auto ra = a.get(), rb = b.get();
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(*ra, *rb);
    EXPECT_EQ(engine_runs(), 1);
    EXPECT_TRUE(fs::is_regular_file((*ra)["cut"].get<std::string>()));
}

TEST_F(CutoutRun, EngineThatHangsIsStoppedAtTheLimit) {
    install_model();
    set_engine_time_limit_for_tests(std::chrono::milliseconds(1000));
    // The pid is renamed into place whole; a loaded machine may end the
    // engine before it got that far, and then there is nothing to check.
    const std::string pid_file = (home / "pid").string();
    script_engine("echo \"$$\" > '" + pid_file + ".tmp'; mv '" + pid_file + ".tmp' '" + pid_file +
                  "'; echo 'P 0.1'; exec sleep 300");
    write_text(home / "p.png", "x");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(code(cutout_run((home / "p.png").string())), "timeout");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120));
    EXPECT_NE(log_text().find("движок не ответил вовремя"), std::string::npos);
    if (fs::exists(pid_file)) {
        EXPECT_NE(::kill(std::stoi(read_text(pid_file)), 0), 0);
    }
}

TEST_F(CutoutRun, WaitsWhileTheHelperIsReplaced) {
    install_model();
    script_engine(writing_engine("echo 'OK x\t1\t1\t0\t0\t1\t1'"));
    write_text(home / "p.png", "x");
    modules::helper_replacing() = true;
    auto run =
        std::async(std::launch::async, [&] { return cutout_run((home / "p.png").string()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(engine_runs(), 0);
    modules::helper_replacing() = false;
    EXPECT_TRUE(run.get());
    EXPECT_EQ(engine_runs(), 1);
}

TEST_F(CutoutRun, OwnEngineCutsTheSubjectOut) {
    // No model file: the own engine needs none.
    own_engine();
    fs::path pic = home / "subject.png";
    test::make_picture(pic, 320, 200, 80, 50, 240, 150);
    auto r = cutout_run(pic.string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["w"], 320);
    EXPECT_EQ((*r)["h"], 200);
    EXPECT_EQ((*r)["bbox"], Json::parse("[80,50,240,150]"));
    auto mask = test::count_pixels((*r)["mask"].get<std::string>(), 80, 50, 240, 150);
    EXPECT_EQ(mask.opaque, 160 * 100);
    EXPECT_EQ(mask.opaque_inside, 160 * 100);
    auto cut = test::count_pixels((*r)["cut"].get<std::string>(), 80, 50, 240, 150);
    EXPECT_EQ(cut.w, 320);
    EXPECT_EQ(cut.opaque, 160 * 100);
    EXPECT_EQ(cut.opaque_inside, 160 * 100);

    // A file that is no picture: the engine's "read".
    write_text(home / "broken.png", "not a picture");
    EXPECT_EQ(code(cutout_run((home / "broken.png").string())), "read");

    // A phone's picture is cut as it is shown, upright.
    fs::path phone = home / "phone.jpg";
    test::make_phone_picture(phone, 320, 200, 80, 50, 240, 150);
    auto upright = cutout_run(phone.string());
    ASSERT_TRUE(upright) << upright.error();
    EXPECT_EQ((*upright)["w"], 320);
    EXPECT_EQ((*upright)["h"], 200);
    // A JPEG's edges blur by a pixel.
    const std::vector<int> want = {80, 50, 240, 150};
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR((*upright)["bbox"][i].get<int>(), want[i], 1) << (*upright)["bbox"].dump();

    // A background it cannot tell from the subject is said, not passed off
    // as a cut-out.
    fs::path busy = home / "busy.png";
    test::make_busy_picture(busy, 160, 100);
    EXPECT_EQ(code(cutout_run(busy.string())), "no_background");
    // So is one only half busy: what the border's colour leaves is specks.
    fs::path speckled = home / "speckled.png";
    test::make_speckled_picture(speckled, 320, 200);
    EXPECT_EQ(code(cutout_run(speckled.string())), "no_background");
}

TEST_F(CutoutRun, OwnEngineRunsTheLearnedModelWhenItIsThere) {
    // The model calls the fixture's dark background the subject and its
    // bright band the background, as the border's colour never would: the
    // alpha is the model's mask brought back to 64x48, whose edges fall on
    // the band's. Its input is 8x8, or 1024x1024 where the model leaves the
    // side open.
    own_engine();
    for (const char* kind : {"inverse", "open_inverse"}) {
        SCOPED_TRACE(kind);
        install_matting_model(kind);
        fs::path pic = home / (std::string(kind) + ".png");
        test::make_picture(pic, 64, 48, 16, 0, 48, 48);
        auto r = cutout_run(pic.string());
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ((*r)["w"], 64);
        EXPECT_EQ((*r)["h"], 48);
        EXPECT_EQ((*r)["bbox"], Json::parse("[0,0,64,48]"));
        for (const char* key : {"mask", "cut"}) {
            auto px = test::count_pixels((*r)[key].get<std::string>(), 16, 0, 48, 48);
            EXPECT_EQ(px.w, 64) << key;
            EXPECT_EQ(px.opaque, 32 * 48) << key;
            EXPECT_EQ(px.opaque_inside, 0) << key;
        }
        // Only the results stay in the job folder.
        fs::path folder = fs::path((*r)["cut"].get<std::string>()).parent_path();
        for (const auto& e : fs::directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(name.starts_with("cut_") || name.starts_with("mask_") ||
                        name == "info.json")
                << name;
        }
    }
    EXPECT_FALSE(events("cutout-progress").empty());
}

// The model's run starts before the picture is read: a picture that cannot
// be read still answers "read", and the run ends with it.
TEST_F(CutoutRun, LearnedModelWithAPictureThatCannotBeReadAnswersRead) {
    own_engine();
    install_matting_model("inverse");
    fs::path pic = home / "broken.png";
    write_text(pic, "not a picture");
    EXPECT_EQ(code(cutout_run(pic.string())), "read");
}

// Run by hand from a folder of its own, the engine takes its picture, job
// folder and model as given relative to that folder, though Node runs from
// the ONNX engine's.
TEST_F(CutoutRun, OwnEngineTakesRelativePathsFromWhereItRuns) {
    install_matting_model("inverse");
    fs::create_directories(home / "job");
    test::make_picture(home / "p.png", 64, 48, 16, 0, 48, 48);
    fs::copy_file(data_root / "models" / kModelName, home / "m.onnx");
    platform::SpawnOptions o;
    o.argv = {CV_OWN_CUTOUT_ENGINE, "p.png", "job", "--model", "m.onnx"};
    o.cwd = home.string();
    auto run = platform::run_process(o, std::chrono::minutes(5));
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exit_code, 0) << run->out;
    EXPECT_NE(run->out.find("OK cut\t64\t48\t0\t0\t64\t48"), std::string::npos) << run->out;
    EXPECT_TRUE(fs::exists(home / "job" / "cut.png"));
    EXPECT_FALSE(fs::exists(home / "job" / ".model_mask.f32"));
}

TEST_F(CutoutRun, LearnedModelThatDoesNotFitAnswersModelInWords) {
    own_engine();
    struct Case {
        std::string model;  // a kind of models.py, else the file's text
        std::string logged;
        bool node = true;
    };
    const Case cases[] = {
        {"gray_input", "is float32 [1, 1, 8, 8], not float32 [1, 3, H, W]"},
        {"flat_output", "output is float32 [1, 64], not float32 [1, 1, h, w]"},
        {"text:not a model", "the model did not load"},
        {"inverse", "Node.js (node) is needed", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        if (c.model.starts_with("text:"))
            write_text(data_root / "models" / kModelName, c.model.substr(5));
        else
            install_matting_model(c.model);
        if (!c.node) hide_node();
        fs::path pic = home / ("p" + std::to_string(n++) + ".png");
        test::make_picture(pic, 64, 48, 16, 12, 48, 36);
        EXPECT_EQ(code(cutout_run(pic.string())), "model");
        EXPECT_NE(log_text().find(c.logged), std::string::npos) << log_text();
    }
}

TEST_F(CutoutRun, HelperProgramGetsItsLeadingWord) {
    // The own engine takes the helper's form too, so it can stand at the
    // helper's place, where it runs the downloaded model.
    install_matting_model("inverse");
    fs::path helper = data_root / "helper" / "lbhelper" / "lbhelper";
    fs::create_directories(helper.parent_path() / "_internal" / "cutout");
    fs::create_symlink(CV_OWN_CUTOUT_ENGINE, helper);
    write_text(helper.parent_path() / "_internal" / "cutout" / "cutout.py", "");
    fs::path pic = home / "subject.png";
    test::make_picture(pic, 200, 120, 50, 30, 150, 90);
    auto r = cutout_run(pic.string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["bbox"], Json::parse("[0,0,200,120]"));
}

void put_job(const fs::path& work, const std::string& name, size_t bytes, time_t when) {
    fs::path f = work / name / "cut_1.png";
    fs::create_directories(f.parent_path());
    { std::ofstream(f).close(); }
    fs::resize_file(f, bytes);
    struct timeval t[2] = {{when, 0}, {when, 0}};
    ::utimes(f.c_str(), t);
}

TEST_F(CutoutRun, CleanupTrimsOldestFoldersAndSparesTheLiving) {
    const fs::path work = data_root / "cutout" / "work";
    const size_t mib = 1 << 20;
    // 1 GiB exactly: nothing goes.
    put_job(work, "a", 512 * mib, 1000);
    put_job(work, "b", 512 * mib, 2000);
    cutout_work_cleanup(work / "zz");
    EXPECT_TRUE(fs::exists(work / "a"));
    // One byte more: the oldest goes (the kept one is spared though older).
    put_job(work, "c", 1, 3000);
    put_job(work, "d", 300 * mib, 0);  // written before... 1970 counts as oldest
    write_text(work / "loose.bin", std::string(10, 'x'));
    cutout_work_cleanup(work / "d");
    EXPECT_TRUE(fs::exists(work / "d"));
    EXPECT_FALSE(fs::exists(work / "a"));
    EXPECT_FALSE(fs::exists(work / "b"));
    EXPECT_TRUE(fs::exists(work / "c"));
    EXPECT_TRUE(fs::exists(work / "loose.bin"));
}

TEST_F(CutoutRun, CleanupNeverFollowsLinksNorTakesYoungFolders) {
    const fs::path work = data_root / "cutout" / "work";
    const size_t mib = 1 << 20;
    // A link to a big folder elsewhere counts for nothing and stays untouched.
    put_job(home / "outside", "big", 2000 * mib, 1000);
    fs::create_directories(work);
    fs::create_directory_symlink(home / "outside" / "big", work / "link");
    put_job(work, "old", 700 * mib, 1000);
    put_job(work, "fresh", 700 * mib, ::time(nullptr));
    cutout_work_cleanup(work / "zz");
    EXPECT_TRUE(fs::exists(home / "outside" / "big" / "cut_1.png"));
    EXPECT_TRUE(fs::is_symlink(work / "link"));
    EXPECT_FALSE(fs::exists(work / "old"));
    // Younger than the longest run: it may still be written.
    EXPECT_TRUE(fs::exists(work / "fresh"));
}

}  // namespace
}  // namespace cv::cutout
