// Animation jobs from begin to movie with the program's own engine, their
// argument rules, and the engine's failure switches.
#include "emoji/anim.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <thread>

#include "core/files.h"
#include "emoji/test_support.h"
#include "platform/process.h"
#include "shell/picture.h"

namespace cv::emoji {
namespace {

using namespace std::chrono_literals;
using shell::base64;

// A w x h RGBA PNG with an opaque square, made by ffmpeg.
std::string png_frame(int w, int h) {
    static std::map<std::pair<int, int>, std::string> made;
    auto key = std::make_pair(w, h);
    if (made.count(key)) return made[key];
    cv::testing::TempDir t;
    fs::path file = t.path() / "f.png";
    platform::SpawnOptions o;
    o.argv = {"ffmpeg",
              "-v",
              "error",
              "-f",
              "lavfi",
              "-i",
              "color=c=red@0.8:s=" + std::to_string(w) + "x" + std::to_string(h),
              "-frames:v",
              "1",
              "-pix_fmt",
              "rgba",
              file.string()};
    auto r = platform::run_process(o, 60s);
    EXPECT_TRUE(r && r->exit_code == 0);
    return made[key] = read_file(file).value_or("");
}

class AnimJobs : public EmojiTest {
  protected:
    void TearDown() override {
        anim_cancel(sig_);
        anim_cancel("bbbbbbbb");
        set_anim_waits_for_tests(180s, 30s);
        EmojiTest::TearDown();
    }
    Status frame(uint32_t i, int x = 0, int y = 0, int w = 40, int h = 30) {
        return anim_frame({sig_, i, x, y, base64(png_frame(w, h))});
    }
    std::string sig_ = "a0123456789abcdef";
};

TEST(AnimRules, SignaturesNamesAndArguments) {
    struct Sig {
        std::string sig;
        bool ok;
    } sigs[] = {{"abcdefg", false},           {"abcdefgh", true},
                {std::string(64, 'x'), true}, {std::string(65, 'x'), false},
                {"abc.defgh", false},         {"abcdéfgh", false},
                {"ab-cd_EF9", true}};
    for (const auto& s : sigs) EXPECT_EQ(is_valid_anim_sig(s.sig), s.ok) << s.sig;

    EXPECT_EQ(anim_output_name("Логотип — Вылет!"), "Логотип Вылет");
    EXPECT_EQ(anim_output_name("?!"), "Анимация");
    EXPECT_EQ(anim_output_name(std::string(80, 'b')), std::string(60, 'b'));

    struct Rate {
        uint32_t fps;
        std::string want;
    } rates[] = {{0, "1"}, {30, "30"}, {120, "60"}};
    for (const auto& r : rates)
        EXPECT_EQ(anim_engine_arguments("/j", "/o.mov", r.fps, 1080, 1920),
                  (std::vector<std::string>{"/j", "/o.mov", "--fps", r.want, "--size", "1080x1920",
                                            "--wait"}));

    EXPECT_EQ(decode_base64("aGk="), "hi");
    for (std::string bad : {"aGk", "aG=k", "a*k=", "aGk=="})
        EXPECT_FALSE(decode_base64(bad)) << bad;
}

TEST_F(AnimJobs, ThirtyFramesMakeAMovieAndTheWorkFolderGoes) {
    ASSERT_TRUE(anim_begin({sig_, "Логотип — Вылет!", 30, 64, 48}));
    fs::path work = root() / "anim" / "work" / sig_;
    ASSERT_TRUE(fs::is_directory(work));
    for (uint32_t i = 0; i < 30; ++i)
        ASSERT_TRUE(frame(i, static_cast<int>(i) - 10, -5));  // crops partly outside the frame
    EXPECT_EQ(*read_file(work / "00007.pos"), "-3 -5");
    auto done = anim_finish({sig_, 30});
    ASSERT_TRUE(done) << done.error();
    fs::path movie = root() / "anim" / "out" / sig_ / "Логотип Вылет.mov";
    EXPECT_EQ((*done)["path"], path_to_string(movie));
    EXPECT_FALSE(fs::exists(work));
    EXPECT_EQ(probe_video(movie, "stream=codec_name,width,height,pix_fmt,nb_read_frames", true),
              "prores,64,48,yuva444p12le,30");

    auto again = anim_finish({sig_, 30});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "no_job");

    // Another name: the earlier file stays (a timeline may use it).
    auto cached = anim_cached({sig_, "Другое имя"});
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, path_to_string(movie.parent_path() / "Другое имя.mov"));
    EXPECT_TRUE(fs::exists(movie));
    EXPECT_EQ(fs::file_size(movie), fs::file_size(movie.parent_path() / "Другое имя.mov"));
    EXPECT_EQ(*anim_cached({"zzzzzzzz", "x"}), Json(nullptr));
}

TEST_F(AnimJobs, ArgumentsOutOfBoundsAreBad) {
    struct Begin {
        uint32_t w, h;
        bool ok;
    } begins[] = {{15, 100, false}, {100, 8193, false}, {16, 8192, true}};
    for (const auto& b : begins) {
        auto r = anim_begin({sig_, "n", 30, b.w, b.h});
        EXPECT_EQ(r.has_value(), b.ok) << b.w << "x" << b.h;
        if (!b.ok) {
            EXPECT_EQ(r.error(), "bad");
        }
    }
    EXPECT_EQ(frame(1800).error(), "bad");
    ASSERT_TRUE(frame(1799, -20000, 9000));
    fs::path work = root() / "anim" / "work" / sig_;
    EXPECT_EQ(*read_file(work / "01799.pos"), "-8192 8192");
    EXPECT_TRUE(fs::exists(work / "01799.png"));
    for (std::string data :
         {std::string("\xff\xd8\xff\xe0jpegdata"), std::string("\x89PNG\r\n\x1a")})
        EXPECT_EQ(anim_frame({sig_, 0, 0, 0, base64(data)}).error(), "bad");
    EXPECT_EQ(anim_frame({sig_, 0, 0, 0, "not base64!"}).error(), "bad");
    EXPECT_EQ(anim_frame({"short", 0, 0, 0, base64(png_frame(2, 2))}).error(), "bad");
    EXPECT_EQ(anim_frame({"bbbbbbbb", 0, 0, 0, base64(png_frame(2, 2))}).error(), "no_job");
    for (uint32_t n : {0u, 1801u}) EXPECT_EQ(anim_finish({sig_, n}).error(), "bad");
    EXPECT_TRUE(anim_job_open(sig_));
}

TEST_F(AnimJobs, ASecondBeginKillsTheFirst) {
    ASSERT_TRUE(anim_begin({sig_, "one", 30, 64, 48}));
    ASSERT_TRUE(frame(0));
    ASSERT_TRUE(anim_begin({"bbbbbbbb", "two", 30, 64, 48}));
    EXPECT_FALSE(fs::exists(root() / "anim" / "work" / sig_));
    EXPECT_EQ(anim_finish({sig_, 1}).error(), "no_job");
    anim_cancel("bbbbbbbb");
    EXPECT_FALSE(anim_job_open("bbbbbbbb"));
    EXPECT_FALSE(fs::exists(root() / "anim" / "work" / "bbbbbbbb"));
}

TEST_F(AnimJobs, EngineFailuresAnswerTheirCodes) {
    struct Case {
        std::string mode, want;  // want "" for success
    } cases[] = {
        {"no_ok", "render"},
        {"err_hang", "render"},  // its ERR line only counts once its output ends
        {"hang", "render"},
        {"no_engine", "no_engine"},
        {"ok_linger", ""},  // OK, then a process that does not end: bounded
    };
    for (const auto& c : cases) {
        // Only the hanging engines meet the outcome bound: short for them,
        // long for the others, which a loaded machine may take seconds to
        // start and which end (or answer) by themselves; the exit bound
        // after an OK is short.
        const bool hangs = c.mode == "hang" || c.mode == "err_hang";
        set_anim_waits_for_tests(hangs ? 300ms : 120s, 300ms);
        env_.set("CV_FAKE_ANIM_MODE", c.mode);
        ASSERT_TRUE(anim_begin({sig_, c.mode, 30, 64, 48})) << c.mode;
        ASSERT_TRUE(frame(0));
        auto r = anim_finish({sig_, 1});
        if (c.want.empty()) {
            EXPECT_TRUE(r) << c.mode << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << c.mode;
            EXPECT_EQ(r.error(), c.want) << c.mode;
        }
        EXPECT_FALSE(fs::exists(root() / "anim" / "work" / sig_)) << c.mode;
    }
}

TEST_F(AnimJobs, AnEndMarkerThatCannotBeWrittenStopsTheEngine) {
    ASSERT_TRUE(anim_begin({sig_, "n", 30, 64, 48}));
    fs::path work = root() / "anim" / "work" / sig_;
    fs::create_directories(work / "END.part");  // a folder where the marker goes
    auto r = anim_finish({sig_, 1});
    ASSERT_FALSE(r);
    EXPECT_FALSE(anim_job_open(sig_));
    EXPECT_FALSE(fs::exists(work));
}

TEST_F(AnimJobs, StateNamesTheEngineAndTheOutputFolder) {
    auto s = anim_state();
    EXPECT_EQ(s["engine"], true);
    EXPECT_EQ(s["dir"], path_to_string(root() / "anim" / "out"));
    no_engines();
    EXPECT_EQ(anim_state()["engine"], false);
    EXPECT_EQ(anim_begin({sig_, "n", 30, 64, 48}).error(), "no_engine");
}

}  // namespace
}  // namespace cv::emoji
