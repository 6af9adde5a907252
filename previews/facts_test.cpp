// The clip facts read in-process against what the carried engine's own
// ffprobe run finds on the same small files, and the engine taking given
// facts instead of probing (and probing when they are not whole).
#include "previews/facts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/process.h"
#include "previews/test_support.h"

namespace cv::previews {
namespace {

using namespace std::chrono_literals;

class ClipFacts : public testing::PreviewTest {
  protected:
    // A file made with Debian's ffmpeg from `args` (lavfi inputs and codecs).
    fs::path make(const std::string& name, std::vector<std::string> args) {
        fs::path out = home_ / name;
        platform::SpawnOptions o;
        o.argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.argv.push_back(out.string());
        auto r = platform::run_process(o, 120s);
        EXPECT_TRUE(r && r->exit_code == 0) << name << ": " << (r ? r->err : r.error());
        return out;
    }

    // What the carried engine's probe() finds, through ffprobe; null when
    // it refuses the file.
    Json engine_probe(const fs::path& clip) {
        fs::path script = home_ / "engine" / "fprev.py";
        if (!fs::exists(script)) {
            EXPECT_TRUE(write_carried_engine(script));
        }
        platform::SpawnOptions o;
        o.argv = {testing::python3(), "-c",
                  "import json, sys\n"
                  "sys.path.insert(0, sys.argv[1])\n"
                  "import fprev\n"
                  "try:\n"
                  "    print(json.dumps(fprev.probe(sys.argv[2])))\n"
                  "except fprev.JobError:\n"
                  "    print('null')\n",
                  script.parent_path().string(), clip.string()};
        auto r = platform::run_process(o, 60s);
        EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
        if (!r) return Json("unreadable");
        auto j = json::parse(r->out);
        return j ? *j : Json("unreadable");
    }
};

TEST_F(ClipFacts, MatchWhatTheEnginesFfprobeFinds) {
    const std::vector<std::string> picture = {"-f", "lavfi", "-i",
                                              "testsrc=size=320x180:rate=25:duration=2"};
    auto with = [&](std::vector<std::string> a, const std::vector<std::string>& more) {
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    fs::path broken = home_ / "broken.mp4";
    std::ofstream(broken) << "these bytes are no video at all";
    fs::path m4a = make("sound.m4a", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"});
    fs::path cover = make("cover.png", with(picture, {"-frames:v", "1"}));
    fs::path h264 =
        make("a.mp4", with(picture, {"-f", "lavfi", "-i", "sine=duration=2", "-c:v", "libx264",
                                     "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"}));

    struct Case {
        std::string what;
        fs::path file;
        std::string shows = "{}";  // what the engine finds, so the case tests what it says
    };
    const std::vector<Case> cases = {
        {"h264 in mp4 with sound", h264, R"({"audio":true,"w":320,"codec":"h264"})"},
        {"vp9 in webm with alpha",
         make("b.webm", {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=1", "-vf",
                         "format=yuva420p", "-c:v", "libvpx-vp9", "-deadline", "realtime",
                         "-cpu-used", "8", "-pix_fmt", "yuva420p"}),
         R"({"alpha":true,"codec":"vp9"})"},
        // Copied, so the muxer writes the turn as a display matrix.
        {"h264 turned a quarter",
         make("c.mov", {"-i", h264.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"}),
         R"({"w":180,"h":320})"},
        // 1440x1080 shown 16:9 (samples 4:3 wide): previews take the shown size.
        {"anamorphic h264",
         make("f.mp4",
              {"-f", "lavfi", "-i", "testsrc=size=1440x1080:rate=25:duration=1", "-vf",
               "setsar=4/3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}),
         R"({"w":1920,"h":1080})"},
        {"mpeg4 in avi at 29.97",
         make("d.avi", {"-f", "lavfi", "-i", "testsrc=size=160x90:rate=30000/1001:duration=1",
                        "-c:v", "mpeg4"}),
         R"({"codec":"mpeg4"})"},
        {"a still picture", cover, R"({"still":true})"},
        {"sound only", m4a},
        {"sound with cover art",
         make("e.m4a", {"-i", m4a.string(), "-i", cover.string(), "-map", "0", "-map", "1", "-c",
                        "copy", "-disposition:v:0", "attached_pic"})},
        {"a broken file", broken},
    };
    for (const auto& c : cases) {
        Json want = engine_probe(c.file);
        ASSERT_FALSE(want.is_string()) << c.what;
        const Json shows = json::parse(c.shows).value();
        for (auto& [key, value] : shows.items())
            EXPECT_EQ(want[key], value) << c.what << ": " << json::dump(want);
        auto got = engine_clip_facts(c.file.string());
        if (want.is_null()) {
            EXPECT_FALSE(got) << c.what << ": " << json::dump(*got);
            continue;
        }
        ASSERT_TRUE(got) << c.what << ": the engine found " << json::dump(want);
        for (auto& [key, value] : want.items()) {
            ASSERT_TRUE(got->contains(key)) << c.what << ": " << key;
            if (value.is_number_float())
                EXPECT_NEAR((*got)[key].get<double>(), value.get<double>(), 1e-9)
                    << c.what << ": " << key;
            else
                EXPECT_EQ((*got)[key], value) << c.what << ": " << key;
        }
        EXPECT_EQ(got->size(), want.size()) << c.what << ": " << json::dump(*got);
    }
    EXPECT_FALSE(engine_clip_facts("relative.mp4"));
}

TEST_F(ClipFacts, TheEngineTakesWholeFactsAndProbesWithoutThem) {
    env_.set("CV_FOOT_PY", std::nullopt);
    env_.set("CV_FOOT_SCRIPT", std::nullopt);
    stop_preview_service();
    fs::path clip = make("p.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=2",
                                   "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    auto facts = engine_clip_facts(clip.string());
    ASSERT_TRUE(facts);
    // Facts that differ from the file show which were used: the poster's
    // width follows the facts' shape.
    Json small = *facts;
    small["w"] = 64;
    small["h"] = 36;
    Json partial = small;
    partial.erase("codec");
    Json wrong = small;
    wrong["w"] = "64";
    struct Case {
        std::string what;
        std::optional<Json> facts;
        int poster_width;
    };
    const std::vector<Case> cases = {
        {"facts read here", *facts, 320},     {"given facts", small, 64},
        {"none", std::nullopt, 320},          {"a key missing", partial, 320},
        {"a width that is text", wrong, 320}, {"not an object", Json::array(), 320},
    };
    for (const auto& c : cases) {
        Json r = Json::object();
        r["cmd"] = "thumb";
        r["path"] = clip.string();
        r["key"] = "k";
        r["out"] = cache_dir().string();
        if (c.facts) r["facts"] = *c.facts;
        auto a = start_preview_service(r, "k", 60s);
        ASSERT_TRUE(a) << c.what << ": " << a.error();
        EXPECT_EQ((*a)["dur"], 2.0) << c.what;
        platform::SpawnOptions o;
        o.argv = {"ffprobe",      "-v",  "error",   "-show_entries",
                  "stream=width", "-of", "csv=p=0", (*a)["poster"].get<std::string>()};
        auto w = platform::run_process(o, 60s);
        ASSERT_TRUE(w && w->exit_code == 0) << c.what;
        EXPECT_EQ(std::stoi(w->out), c.poster_width) << c.what;
    }
}

}  // namespace
}  // namespace cv::previews
