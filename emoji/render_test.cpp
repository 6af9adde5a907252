// Emoji render requests (normalising, the output cache, the program's own
// engine making real movies) and the output caches' trim.
#include "emoji/render.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/files.h"
#include "core/placed_media.h"
#include "emoji/test_support.h"
#include "platform/process.h"

namespace cv::emoji {
namespace {

using namespace std::chrono_literals;

class EmojiRender : public EmojiTest {};

TEST(RenderPlans, NormaliseKindSizeAndSeconds) {
    struct Case {
        std::optional<std::string> kind;
        uint32_t size;
        std::optional<uint32_t> sec;
        std::string want;  // "size/sec/ext" or the error
    } cases[] = {
        {"tgs", 100, 5, "256/5/mov"},
        {"tgs", 3000, 90, "2048/60/mov"},
        {"tgs", 513, std::nullopt, "512/0/mov"},
        {std::nullopt, 1025, 10, "1024/10/mov"},
        {"webm", 1024, 90, "0/60/mov"},
        {"webp", 1024, 10, "0/0/png"},
        {"gif", 512, 0, "bad_name"},
        {"TGS", 512, 0, "bad_name"},
        {"", 512, 0, "bad_name"},
    };
    for (const auto& c : cases) {
        RenderArgs a{"CvDemo", "cvsmile01", "x", c.size, c.sec, c.kind};
        auto p = normalise_render(a);
        std::string got =
            p ? std::to_string(p->size) + "/" + std::to_string(p->sec) + "/" + p->ext : p.error();
        EXPECT_EQ(got, c.want) << c.kind.value_or("(none)") << " " << c.size;
    }
}

TEST(RenderPlans, StemsKeepLettersDigitsAndDashes) {
    struct Case {
        std::string name, want;
    } cases[] = {
        {"!!! ...", "emoji"},
        {"  Smile — big!!  face ", "Smile big face"},
        {"Привет_мир-2", "Привет_мир-2"},
        {std::string(70, 'a'), std::string(60, 'a')},
        {std::string(59, 'a') + " b", std::string(59, 'a')},
        {"a/b\\c:d", "a b c d"},
    };
    for (const auto& c : cases) EXPECT_EQ(output_stem(c.name, "emoji"), c.want) << c.name;
    EXPECT_EQ(extension_of("a.b.mov"), "mov");
    EXPECT_EQ(extension_of(".mov"), "");
    EXPECT_EQ(extension_of("mov"), "");
}

TEST_F(EmojiRender, StickerBecomesAPlayableMovieAndIsReusedUnderANewName) {
    RenderArgs a{"CvDemo", "cvsmile01", "Улыбка", 300, 2, std::nullopt};
    auto first = render_emoji(a);
    ASSERT_TRUE(first) << first.error();
    fs::path variant = root() / "emoji" / "out" / "cvsmile01_300_2";
    fs::path movie = variant / "Улыбка.mov";
    EXPECT_EQ(json::dump(*first),
              json::dump(Json{{"path", path_to_string(movie)}, {"size", 300}, {"cached", false}}));
    EXPECT_EQ(probe_video(movie, "stream=codec_name,width,height,pix_fmt"),
              "prores,300,300,yuva444p12le");
    EXPECT_EQ(probe_video(movie, "format=duration").substr(0, 3), "2.0");
    for (auto& e : fs::directory_iterator(variant))
        EXPECT_EQ(e.path(), movie) << "left behind: " << e.path();

    // Another name for the same variant: no engine run, and the earlier
    // file stays where it is (a timeline may use it); the new name is the
    // same clip.
    env_.set("CV_FAKE_EMOJI_MODE", "no_engine");
    const std::string bytes = *read_file(movie);
    a.name = "Smile";
    auto second = render_emoji(a);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ((*second)["cached"], true);
    EXPECT_EQ((*second)["path"], path_to_string(variant / "Smile.mov"));
    EXPECT_TRUE(read_file(movie).value_or("") == bytes);
    EXPECT_TRUE(read_file(variant / "Smile.mov").value_or("") == bytes);
    // Each name answers its own file from then on, and none is replaced.
    a.name = "Улыбка";
    EXPECT_EQ((*render_emoji(a))["path"], path_to_string(movie));
    a.name = "Smile";
    EXPECT_EQ((*render_emoji(a))["path"], path_to_string(variant / "Smile.mov"));
    EXPECT_TRUE(fs::exists(movie));

    // Cached answers need no engine at all, but still need the source.
    no_engines();
    EXPECT_TRUE(render_emoji(a));
    fake_.stop();
    fs::remove(root() / "emoji" / "tgs" / "cvsmile01.tgs");
    auto offline = render_emoji(a);
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error(), "net");
}

TEST_F(EmojiRender, PictureBecomesAPng) {
    auto r = render_emoji({"CvDemo", "cvdot00001", "Dot", 1024, 10, "webp"});
    ASSERT_TRUE(r) << r.error();
    fs::path png = root() / "emoji" / "out" / "cvdot00001_n_0" / "Dot.png";
    EXPECT_EQ((*r)["size"], 0);
    EXPECT_EQ((*r)["path"], path_to_string(png));
    EXPECT_EQ(probe_video(png, "stream=width,height,pix_fmt"), "32,32,rgba");
}

TEST_F(EmojiRender, ClipKeepsItsAlphaAndLoopsToTheAskedLength) {
    // A one-second VP9 clip with alpha, as the service hands them out.
    fs::path webm = dir_ / "clip.webm";
    platform::SpawnOptions o;
    o.argv = {"ffmpeg",
              "-v",
              "error",
              "-f",
              "lavfi",
              "-i",
              "color=c=blue@0.5:s=64x48:d=1:r=30",
              "-c:v",
              "libvpx-vp9",
              "-pix_fmt",
              "yuva420p",
              "-auto-alt-ref",
              "0",
              webm.string()};
    auto made = platform::run_process(o, 60s);
    ASSERT_TRUE(made && made->exit_code == 0);
    fake::ProgrammedReply r;
    r.body = *read_file(webm);
    r.content_type = "video/webm";
    fake_.program("api_studio_emoji.php", r);
    auto out = render_emoji({"CvDemo", "clip000001", "Clip", 512, 3, "webm"});
    ASSERT_TRUE(out) << out.error();
    fs::path movie = root() / "emoji" / "out" / "clip000001_n_3" / "Clip.mov";
    EXPECT_EQ((*out)["size"], 0);
    EXPECT_EQ(probe_video(movie, "stream=codec_name,width,height,pix_fmt"),
              "prores,64,48,yuva444p12le");
    EXPECT_EQ(probe_video(movie, "format=duration").substr(0, 3), "3.0");
}

TEST_F(EmojiRender, FailedRendersLeaveNothingThatLooksCached) {
    fs::path variant = root() / "emoji" / "out" / "cvdot00001_n_0";
    for (std::string mode : {"no_ok", "err_after_ok", "ok_nospace"}) {
        env_.set("CV_FAKE_EMOJI_MODE", mode);
        auto r = render_emoji({"CvDemo", "cvdot00001", "Dot", 0, std::nullopt, "webp"});
        ASSERT_FALSE(r) << mode;
        EXPECT_EQ(r.error(), "render");
        EXPECT_FALSE(fs::exists(variant / "Dot.png")) << mode;
    }
    // An empty output in the variant folder is not a cached one.
    write_text(variant / "Old.png", "");
    env_.set("CV_FAKE_EMOJI_MODE", std::nullopt);
    auto r = render_emoji({"CvDemo", "cvdot00001", "Dot", 0, std::nullopt, "webp"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["cached"], false);

    no_engines();
    auto none = render_emoji({"CvDemo", "cvsmile01", "S", 512, 0, "tgs"});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no_engine");
    auto bad = render_emoji({"CvDemo", "cvsmile01", "S", 512, 0, "gif"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "bad_name");
}

// Sparse files: the sizes count, the disk stays empty.
void sparse(const fs::path& file, uint64_t bytes, fs::file_time_type when) {
    fs::create_directories(file.parent_path());
    write_text(file, "");
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(bytes)), 0);
    fs::last_write_time(file, when);
}

TEST_F(EmojiRender, TrimDeletesTheOldestFoldersDownToTheLowMark) {
    constexpr uint64_t half = uint64_t(1) << 29;
    auto now = fs::file_time_type::clock::now();
    struct Case {
        std::string name;
        std::vector<uint64_t> sizes;  // folder i is i hours old: f0 the newest
        std::string keep;
        std::vector<std::string> gone;
    } cases[] = {
        {"exactly the high mark", {kTrimHighMark}, "", {}},
        {"one byte over", {kTrimHighMark / 2, kTrimHighMark / 2 + 1}, "", {"f1"}},
        {"seven halves", {half, half, half, half, half, half, half}, "", {"f6", "f5", "f4"}},
        {"the kept one is skipped",
         {half, half, half, half, half, half, half},
         "f6",
         {"f5", "f4", "f3"}},
    };
    for (const auto& c : cases) {
        fs::path cache = dir_ / "cache";
        fs::remove_all(cache);
        for (size_t i = 0; i < c.sizes.size(); ++i)
            sparse(cache / ("f" + std::to_string(i)) / "a.mov", c.sizes[i],
                   now - std::chrono::hours(i));
        write_text(cache / "loose.bin", "x");
        trim_output_cache(cache, c.keep.empty() ? fs::path() : cache / c.keep);
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            std::string f = "f" + std::to_string(i);
            bool gone = std::find(c.gone.begin(), c.gone.end(), f) != c.gone.end();
            EXPECT_EQ(!fs::exists(cache / f), gone) << c.name << " " << f;
        }
        EXPECT_TRUE(fs::exists(cache / "loose.bin"));
    }
}

TEST_F(EmojiRender, TrimTakesEmptyAndSmallerFoldersFirstAndSparesTheKeptOne) {
    fs::path cache = dir_ / "cache";
    auto t = fs::file_time_type::clock::now() - 1h;
    fs::create_directories(cache / "empty");
    sparse(cache / "small" / "a.mov", uint64_t(1) << 30, t);
    sparse(cache / "large" / "a.mov", uint64_t(2) << 30, t);
    sparse(cache / "kept" / "a.mov", uint64_t(3) << 30, t - 5h);
    trim_output_cache(cache, cache / "kept");
    EXPECT_FALSE(fs::exists(cache / "empty"));
    EXPECT_FALSE(fs::exists(cache / "small"));
    EXPECT_FALSE(fs::exists(cache / "large"));
    EXPECT_TRUE(fs::exists(cache / "kept"));  // still over the mark, but kept
}

// A clip dragged into an editor may be on a timeline: the limit takes the
// other folders, however old the placed one is, and never that one.
TEST_F(EmojiRender, TrimNeverTakesAPlacedOutput) {
    fs::path cache = dir_ / "cache";
    auto t = fs::file_time_type::clock::now();
    sparse(cache / "cvsmile01_n_0" / "Smile.mov", uint64_t(1) << 29, t - 5h);
    sparse(cache / "cvsmile02_n_0" / "Wink.mov", uint64_t(1) << 29, t - 4h);
    sparse(cache / "filler" / "big.mov", 3'400'000'000, t - 3h);
    sparse(cache / "cvsmile03_n_0" / "Grin.mov", uint64_t(1) << 29, t);
    mark_media_placed(cache / "cvsmile01_n_0" / "Smile.mov");
    trim_output_cache(cache, cache / "cvsmile03_n_0");
    EXPECT_TRUE(fs::exists(cache / "cvsmile01_n_0" / "Smile.mov"));
    EXPECT_FALSE(fs::exists(cache / "cvsmile02_n_0"));
    EXPECT_FALSE(fs::exists(cache / "filler"));
    EXPECT_TRUE(fs::exists(cache / "cvsmile03_n_0"));
}

}  // namespace
}  // namespace cv::emoji
