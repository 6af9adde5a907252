// The readers of a project's music files: clips.tsv, the snapshot, the
// phrases and the length; the placement arithmetic.
#include "music/snapshot.h"

#include <gtest/gtest.h>

#include "core/test_fixtures.h"
#include "music/job.h"
#include "music/place.h"
#include "music/plan.h"
#include "music/state.h"

namespace cv::music {
namespace {

using cv::testing::TempDir;
using cv::testing::write_text;

TEST(MusicClips, ReadsClipLinesAndSkipsTheRest) {
    TempDir tmp;
    std::string a = (tmp / "a.wav").string(), b = (tmp / "b.wav").string();
    write_text(a, "x");
    write_text(b, "x");
    fs::create_directories(tmp / "folder.wav");
    write_text(tmp / "music" / "clips.tsv",
               "path\tstart\tlen\tn\tin\ttrack\n"                   // header: no file
               "# comment\n"                                        //
                   + a + "\t1.5\t2\t3.9\r\n"                        // 4 fields, CRLF
                   + b + "\tabc\t inf \tx\t0.25\tМузыка\textra\n"   // unreadable, inf, no n
                   + a + "\t-1e1\tNaN\tnan\n"                       //
                   + a + "\t1\t2\n"                                 // 3 fields
                   + (tmp / "gone.wav").string() + "\t1\t2\t1\n"    // no file
                   + (tmp / "folder.wav").string() + "\t1\t2\t1\n"  // a folder
                   + "\n");
    auto clips = read_music_clips(tmp.path());
    ASSERT_EQ(clips.size(), 3u);
    EXPECT_EQ(json::dump(clips[0]),
              R"({"path":")" + a + R"(","start":1.5,"len":2.0,"n":2,"in":0.0,"track":""})");
    EXPECT_EQ(
        json::dump(clips[1]),
        R"({"path":")" + b + R"(","start":0.0,"len":null,"n":-1,"in":0.25,"track":"Музыка"})");
    EXPECT_EQ(json::dump(clips[2]),
              R"({"path":")" + a + R"(","start":-10.0,"len":null,"n":-1,"in":0.0,"track":""})");
    write_text(tmp / "music" / "clips.tsv", "\xff\xfe" + a + "\t1\t2\t1\n");
    EXPECT_TRUE(read_music_clips(tmp.path()).empty()) << "not UTF-8";
}

TEST(MusicPlace, ClipsBecomeTimelineFramesAndRepliesTrackNames) {
    std::vector<Json> clips = {
        Json{{"path", "/m/a.wav"}, {"start", 0.5}, {"len", 0.01}},
        Json{{"path", "/m/b.wav"}, {"start", 2}, {"len", 0}},
        Json{{"path", "/m/c.wav"}, {"start", nullptr}, {"len", "x"}},
    };
    EXPECT_EQ(json::dump(build_place_clips(clips, 25)),
              R"([{"file":"/m/a.wav","frame":13.0,"frames":1.0},)"
              R"({"file":"/m/b.wav","frame":50.0,"frames":1.0},)"
              R"({"file":"/m/c.wav","frame":0.0,"frames":1.0}])");
    // On a timeline of 250 frames: the start and the end are rounded (4.5 s
    // is frame 113, 10 s frame 250), the last clip is cut at the end, and
    // one that would begin there is left out.
    std::vector<Json> fitted = {
        Json{{"path", "/m/1.wav"}, {"start", 0}, {"len", 5.5}},
        Json{{"path", "/m/2.wav"}, {"start", 4.5}, {"len", 5.5}},
        Json{{"path", "/m/3.wav"}, {"start", 9.9}, {"len", 3}},
        Json{{"path", "/m/4.wav"}, {"start", 10}, {"len", 1}},
    };
    EXPECT_EQ(json::dump(build_place_clips(fitted, 25, 250)),
              R"([{"file":"/m/1.wav","frame":0.0,"frames":138.0},)"
              R"({"file":"/m/2.wav","frame":113.0,"frames":137.0},)"
              R"({"file":"/m/3.wav","frame":248.0,"frames":2.0}])");
    struct Case {
        const char* data;
        const char* placed;
    } cases[] = {
        {R"({"track":"Музыка","tracks":[{"track":"Музыка"},"Музыка 2",{"index":3},7]})",
         R"(["Музыка","Музыка 2"])"},
        {R"({"track":"Музыка"})", R"(["Музыка"])"},
        {R"({"tracks":{"track":"x"},"track":3})", "[3]"},
        {R"("done")", "[]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json::dump(placed_from_reply(json::parse(c.data).value())), c.placed) << c.data;
}

TEST(MusicSnapshot, AddsWhatTheScreenNeedsAndHidesTheOwnList) {
    TempDir tmp;
    const fs::path dir = tmp.path();
    Json bare = music_job_snapshot("p", dir);
    EXPECT_EQ(json::dump(bare), R"({"running":false,"clips":[],"dur":0.0,"phrases":[],"id":"p"})");

    write_text(dir / "timeline.json", R"({"dur":-5})");
    write_text(dir / "words.json",
               R"({"words":[{"t":0,"e":0.4,"w":"a"},{"t":0.5,"e":0.9,"w":"b."},)"
               R"({"t":1.0,"e":1.3,"w":"c"}],"dur":0})");
    write_text(dir / "mix.wav", "x");
    write_text(dir / "music" / "state.json",
               R"({"state":"fit","own":[{"id":1}],"placed":["Музыка"],"under":8})");
    write_text(dir / "music" / "preview.json", R"({"file":")" + (dir / "mix.wav").string() +
                                                   R"(","music":")" + (dir / "mix.wav").string() +
                                                   R"(","voice":"yes"})");
    write_text(dir / "music" / "voice_wave.json", R"({"peaks":[1,2]})");
    Json s = music_job_snapshot("p", dir);
    EXPECT_EQ(s["state"], "stopped") << "no job runs";
    EXPECT_EQ(read_music_state(dir)["state"], "fit") << "the file keeps its word";
    EXPECT_FALSE(s.contains("own"));
    EXPECT_EQ(read_music_state(dir)["own"].size(), 1u);
    EXPECT_EQ(s["dur"], -5.0);
    EXPECT_EQ(s["phrases"].dump(), R"([{"start":0.0,"end":1.3,"text":"a b. c"}])");
    EXPECT_EQ(s["preview"]["voice"], false);
    EXPECT_EQ(s["voice_wave"].dump(), R"({"rate":null,"peaks":[1,2]})");
    EXPECT_EQ(s["placed"].dump(), R"(["Музыка"])");
    fs::remove(dir / "mix.wav");
    write_text(dir / "music" / "voice_wave.json", R"({"rate":10,"peaks":{}})");
    write_text(dir / "music" / "state.json", R"({"state":"done"})");
    s = music_job_snapshot("p", dir);
    EXPECT_FALSE(s.contains("preview"));
    EXPECT_FALSE(s.contains("voice_wave"));
    EXPECT_EQ(s["state"], "done");
}

TEST(MusicPhrases, GroupWordsAtPausesSentencesAndSixSeconds) {
    struct Case {
        const char* words;
        const char* phrases;
    } cases[] = {
        // A pause of 0.35 s opens a new phrase; 0.34 does not.
        {R"([{"t":0,"e":1,"w":"a"},{"t":1.34,"e":2,"w":"b"},{"t":2.35,"e":3,"w":"c"}])",
         R"([[0.0,2.0,"a b"],[2.35,3.0,"c"]])"},
        // A sentence end closes a phrase of 1 s or more.
        {R"([{"t":0,"e":1,"w":"a."},{"t":1.1,"e":2,"w":"b!\""},{"t":2.1,"e":2.5,"w":"c"}])",
         R"([[0.0,1.0,"a."],[1.1,2.5,"b!\" c"]])"},
        {R"([{"t":0,"e":1,"w":"да!»"},{"t":1.1,"e":2.1,"w":"нет…"},{"t":2.2,"e":3,"w":"x"}])",
         R"([[0.0,1.0,"да!»"],[1.1,2.1,"нет…"],[2.2,3.0,"x"]])"},
        // Past 6 s from the phrase's start.
        {R"([{"t":0,"e":3,"w":"a"},{"t":3.1,"e":6,"w":"b"},{"t":6.1,"e":6.2,"w":"c"}])",
         R"([[0.0,6.0,"a b"],[6.1,6.2,"c"]])"},
        // Skipped words close nothing.
        {R"([{"t":0,"e":1,"w":"a"},{"t":-1,"e":1,"w":"x"},{"t":3,"e":2,"w":"y"},)"
         R"({"t":1.1,"e":1.2,"w":"  "},{"t":1.2,"e":1.2,"w":" b "}])",
         R"([[0.0,1.2,"a b"]])"},
    };
    for (const auto& c : cases) {
        Json words = Json{{"words", json::parse(c.words).value()}};
        Json got = Json::array();
        for (const auto& p : phrases_from_words(words))
            got.push_back(Json::array({p.start, p.end, p.text}));
        EXPECT_EQ(got.dump(), c.phrases) << c.words;
    }
    EXPECT_TRUE(phrases_from_words(Json("words")).empty());
}

}  // namespace
}  // namespace cv::music
