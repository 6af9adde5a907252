#include "music/cut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/folders.h"
#include "core/test_fixtures.h"
#include "music/test_audio.h"

namespace cv::music {
namespace {

namespace fs = std::filesystem;
using cv::testing::ScopedEnv;
using cv::testing::TempDir;
using testing::click_track;
using testing::ClickTrack;

// The data chunk of a WAV file: channels, frames, and the samples as floats
// (16-bit integers scaled by 1/32768).
struct Wav {
    uint16_t channels = 0, bits = 0;
    uint64_t frames = 0;
    std::vector<float> samples;
};
Wav read_wav(const fs::path& p) {
    std::string b = cv::testing::read_text(p);
    Wav w;
    auto u16 = [&](size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); };
    auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    if (b.size() < 44) return w;
    w.channels = u16(22);
    w.bits = u16(34);
    size_t at = 12;
    while (at + 8 <= b.size()) {
        uint32_t size = u32(at + 4);
        if (b.compare(at, 4, "data") == 0) {
            size_t bytes = w.bits / 8;
            size_t count = size / bytes;
            w.frames = count / w.channels;
            for (size_t i = 0; i < count; ++i) {
                size_t o = at + 8 + i * bytes;
                if (w.bits == 32) {
                    float f;
                    std::memcpy(&f, b.data() + o, 4);
                    w.samples.push_back(f);
                } else {
                    w.samples.push_back(static_cast<float>(int16_t(u16(o))) / 32768.0f);
                }
            }
            break;
        }
        at += 8 + size;
    }
    return w;
}

// An analysis laid out by hand: n beats every 0.5 s from 0.25 s.
FragmentAnalysis even_beats(size_t n, uint32_t downbeat = 0) {
    FragmentAnalysis a;
    for (size_t i = 0; i < n; ++i) {
        a.times.push_back(0.25 + 0.5 * static_cast<double>(i));
        for (int c = 0; c < 12; ++c) a.chroma.push_back(c == 0 ? 1.0f : 0.0f);
        for (int c = 0; c < 3; ++c) a.bands.push_back(0.0f);
        a.rms.push_back(0.5f);
        a.novelty.push_back(i == 0 ? 1.0f : 0.0f);
    }
    a.downbeat = downbeat;
    a.beat_period = 0.5;
    a.bpm = 120;
    a.on_grid = true;
    return a;
}

media::DecodedAudio silence(double seconds, uint32_t rate = 44100) {
    media::DecodedAudio a;
    a.channels = 2;
    a.sample_rate = rate;
    a.bits_per_sample = 16;
    a.samples.assign(static_cast<size_t>(seconds * rate) * 2, 0.0f);
    return a;
}

SegmentArgs args(std::string mode, double sec) {
    SegmentArgs s;
    s.path = "/music/click.wav";
    s.mode = std::move(mode);
    s.sec = sec;
    return s;
}

TEST(FragmentCut, LoopAndBestLengthsFollowTheTempoInWholeBars) {
    TempDir tmp;
    // Exactly 120 BPM: the halves of the length rule round away from zero.
    auto audio = silence(110);
    auto a = even_beats(200);
    struct Case {
        const char* mode;
        double sec;
        uint64_t bars;
        const char* name;
        double seconds;
    } cases[] = {
        {"loop", 30, 16, "click — петля 16 тактов.wav", 32},
        {"loop", 60, 32, "click — петля 32 такта.wav", 64},
        {"loop", 15, 8, "click — петля 8 тактов.wav", 16},
        {"loop", 0, 4, "click — петля 4 такта.wav", 8},
        {"best", 30, 15, "click — лучшее 30 с.wav", 30},
        {"best", 60, 30, "click — лучшее 60 с.wav", 60},
        {"best", 15, 8, "click — лучшее 15 с.wav", 16},
        {"best", -3, 2, "click — лучшее -3 с.wav", 4},
        {"Loop", 30, 15, "click — лучшее 30 с.wav", 30},
        {"", 20, 10, "click — лучшее 20 с.wav", 20},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.mode) + " " + std::to_string(k.sec));
        // A folder each: two cases share a name.
        const fs::path folder = tmp.path() / std::to_string(++n);
        auto r = cut_from_analysis(audio, a, args(k.mode, k.sec), folder);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->bars, k.bars);
        EXPECT_EQ(fs::path(r->out), folder / k.name);
        EXPECT_NEAR(r->end - r->start, k.seconds, 1e-4);
        Wav w = read_wav(r->out);
        EXPECT_EQ(w.channels, 2);
        EXPECT_NEAR(static_cast<double>(w.frames) / 44100.0, k.seconds, 1e-4);
        EXPECT_FALSE(fs::exists(fs::path(r->out).replace_extension(".wav.part")));
    }
}

TEST(FragmentCut, ClickTrackCutsStartOnItsBeats) {
    TempDir tmp;
    ClickTrack c;
    c.seconds = 100;
    auto audio = click_track(c);
    auto a = fragment_analyze(audio, 0);
    ASSERT_TRUE(a) << a.error();
    for (const char* mode : {"loop", "best"}) {
        SCOPED_TRACE(mode);
        auto r = cut_from_analysis(audio, *a, args(mode, 30), tmp.path());
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->bpm, 120.0);
        EXPECT_EQ(r->bars, std::string(mode) == "loop" ? 16u : 15u);
        EXPECT_NEAR(r->end - r->start, std::string(mode) == "loop" ? 32 : 30, 0.03);
        // Snapped to just before a click: within 5 ms ahead of one.
        double ahead = std::fmod(c.first - r->start + 100.0, 0.5);
        EXPECT_LT(ahead, 0.005) << r->start;
    }
}

TEST(FragmentCut, BestFragmentEndsOnTheBeatAfterItsLastBar) {
    TempDir tmp;
    auto audio = silence(10);
    // 12 beats, louder from beat 4: a start at beat 4 would end on the last
    // beat, one beat short of its 2 bars; the fragment starts at 0 instead.
    auto a = even_beats(12);
    for (size_t i = 4; i < 12; ++i) a.rms[i] = 1.0f;
    auto r = cut_from_analysis(audio, a, args("best", 30), tmp.path());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->bars, 2u);
    EXPECT_NEAR(r->start, 0.25, 1e-6);
    EXPECT_NEAR(r->end - r->start, 4.0, 1e-6);

    auto nine = cut_from_analysis(audio, even_beats(9), args("best", 30), tmp.path());
    ASSERT_TRUE(nine) << nine.error();
    EXPECT_NEAR(nine->start, 0.25, 1e-6);
    EXPECT_NEAR(nine->end, 4.25, 1e-6);

    struct Fail {
        size_t beats;
        uint32_t downbeat;
        const char* mode;
        double sec;
        const char* error;
    } fails[] = {
        {8, 0, "best", 30, "трек короче нужного куска"},
        {9, 3, "best", 30, "трек короче нужного куска"},
        {20, 0, "loop", 30, "трек короче нужной петли"},
        {23, 0, "loop", 0, "трек короче нужной петли"},
    };
    for (const auto& f : fails) {
        SCOPED_TRACE(f.beats);
        auto e = cut_from_analysis(audio, even_beats(f.beats, f.downbeat), args(f.mode, f.sec),
                                   tmp / "failed");
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error(), f.error);
    }
    EXPECT_FALSE(fs::exists(tmp / "failed")) << "a failed cut leaves no file";
}

TEST(FragmentCut, LoopOnTheGridKeepsItsLengthAndRunsItsEndIntoItsStart) {
    TempDir tmp;
    auto audio = silence(14);
    audio.is_float = true;
    audio.bits_per_sample = 32;
    for (size_t i = 0; i < audio.samples.size(); ++i)
        audio.samples[i] = 0.015f * static_cast<float>(i % 1000) / 1000.0f;  // no attacks
    auto a = even_beats(24);
    auto r = cut_from_analysis(audio, a, args("loop", 0), tmp.path());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->bars, 4u);
    Wav w = read_wav(r->out);
    const uint64_t start = 11025, end = start + 16 * 22050;  // 16 beats of 0.5 s
    ASSERT_EQ(w.frames, end - start);
    ASSERT_EQ(w.bits, 32);
    // The first frame is the source frame at the end, the last the one before it.
    EXPECT_FLOAT_EQ(w.samples[0], audio.samples[end * 2]);
    EXPECT_FLOAT_EQ(w.samples[(w.frames - 1) * 2], audio.samples[(end - 1) * 2]);
    // Past the half-beat crossfade the loop is its own audio.
    size_t l = 11025 + 5;
    EXPECT_FLOAT_EQ(w.samples[l * 2 + 1], audio.samples[(start + l) * 2 + 1]);
    // Halfway through the blend both sides weigh sin(pi/4).
    size_t h = 11025 / 2;
    float both = (audio.samples[(start + h) * 2] + audio.samples[(end + h) * 2]) *
                 std::sin(std::numbers::pi_v<float> / 4);
    EXPECT_NEAR(w.samples[h * 2], both, 1e-4);
}

TEST(FragmentCut, SnapMovesToJustBeforeANearAttackOnly) {
    auto audio = silence(2);
    EXPECT_EQ(snap_to_attack(audio, 44100), 44100u) << "silence";
    // An attack 20 ms after the position: one 110-frame block before it.
    const uint64_t attack = 44100 + 882;
    for (uint64_t f = attack; f < attack + 400; ++f) audio.samples[f * 2] = 0.5f;
    uint64_t snapped = snap_to_attack(audio, 44100);
    EXPECT_LT(snapped, attack);
    EXPECT_GE(snapped, attack - 2 * 110);
    // 100 ms away is out of reach.
    EXPECT_EQ(snap_to_attack(audio, attack - 4410), attack - 4410);
    // Near the very start of a short file the window is too small.
    auto tiny = silence(0.005);
    EXPECT_EQ(snap_to_attack(tiny, 10), 10u);
}

TEST(FragmentCut, FileNames) {
    EXPECT_EQ(loop_file_name("x", 4), "x — петля 4 такта.wav");
    EXPECT_EQ(loop_file_name("x", 8), "x — петля 8 тактов.wav");
    EXPECT_EQ(loop_file_name("x", 12), "x — петля 12 тактов.wav");
    EXPECT_EQ(loop_file_name("x", 24), "x — петля 24 такта.wav");
    EXPECT_EQ(loop_file_name("x", 112), "x — петля 112 тактов.wav");
    EXPECT_EQ(best_file_name("x", 29.5), "x — лучшее 30 с.wav");
    EXPECT_EQ(best_file_name("x", std::nan("")), "x — лучшее 0 с.wav");
    struct Case {
        std::optional<std::string> title;
        std::string path, base;
    } cases[] = {
        {std::nullopt, "/m/Song.final.mp3", "Song.final"},
        {"  \u00a0", "/m/Song.mp3", "Song"},
        {" Мой трек ", "/m/Song.mp3", " Мой трек "},
        {"a/b:c*d?\"<>|\\", "/m/x.mp3", "a_b_c_d______"},
        {std::nullopt, "/m/.hidden", ".hidden"},
        {std::nullopt, "/m/..", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(fragment_base_name(c.title, c.path), c.base) << c.path;
}

// Two tracks "01 Intro" of two albums: the second fragment takes the next
// free name and the first stays as it was.
TEST(FragmentCut, AFragmentNeverReplacesAnEarlierOneOfTheSameName) {
    TempDir tmp;
    auto a = even_beats(200);
    auto first_audio = silence(110);
    SegmentArgs s = args("best", 30);
    s.path = "/music/Album A/01 Intro.mp3";
    auto first = cut_from_analysis(first_audio, a, s, tmp.path());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(fs::path(first->out), tmp.path() / "01 Intro — лучшее 30 с.wav");
    const std::string first_bytes = cv::testing::read_text(first->out);

    auto second_audio = silence(110);
    for (auto& v : second_audio.samples) v = 0.25f;
    s.path = "/music/Album B/01 Intro.mp3";
    auto second = cut_from_analysis(second_audio, a, s, tmp.path());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(fs::path(second->out), tmp.path() / "01 Intro — лучшее 30 с (2).wav");
    EXPECT_EQ(cv::testing::read_text(first->out), first_bytes);
    EXPECT_NE(cv::testing::read_text(second->out), first_bytes);
    s.mode = "loop";
    auto loop = cut_from_analysis(second_audio, a, s, tmp.path());
    ASSERT_TRUE(loop);
    auto again = cut_from_analysis(second_audio, a, s, tmp.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(fs::path(again->out), tmp.path() / "01 Intro — петля 16 тактов (2).wav");
    // Nothing of the writing is left beside them.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(tmp.path())) {
        EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
        ++files;
    }
    EXPECT_EQ(files, 4u);
}

TEST(FragmentCut, WriteFailureLeavesNoPartFile) {
    TempDir tmp;
    cv::testing::write_text(tmp / "blocker", "a file where the folder should be");
    auto audio = silence(1);
    auto r = write_wav_fragment(audio, 0, 1000, 0, 0, 100, tmp / "blocker" / "x.wav");
    EXPECT_FALSE(r);
    EXPECT_FALSE(fs::exists(tmp / "blocker" / "x.wav.part"));
}

// The whole road on a real file: ffmpeg's MP3 of a 120 BPM click track,
// decoded, analysed and cut into the fragments folder of the exports.
TEST(FragmentCut, MusicSegmentOnAnMp3ClickTrack) {
    TempDir tmp;
    ScopedEnv env{{"HOME", (tmp / "home").string()},
                  {"APPDATA", (tmp / "roaming").string()},
                  {"XDG_CONFIG_HOME", (tmp / "xdg").string()}};
    fs::create_directories(tmp / "home");
    if (!media::media_available()) GTEST_SKIP() << "no media module";
    fs::path mp3 = tmp / "click 120.mp3";
    std::string cmd =
        "ffmpeg -loglevel error -y -f lavfi -i \"aevalsrc='0.8*sin(2*PI*1000*t)*"
        "exp(-300*mod(t+0.25,0.5))*lt(mod(t+0.25,0.5),0.015)':s=44100:d=80\" -ac 2 -b:a 192k '" +
        mp3.string() + "' </dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto r = cut_music_fragment(args("loop", 30));
    ASSERT_FALSE(r) << "no such file";
    SegmentArgs s = args("loop", 30);
    s.path = mp3.string();
    r = cut_music_fragment(s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->bpm, 120.0);
    EXPECT_EQ(r->bars, 16u);
    fs::path expected =
        fs::path(export_dir()) / kFragmentsFolder / "click 120 — петля 16 тактов.wav";
    EXPECT_EQ(fs::path(r->out), expected);
    Wav w = read_wav(expected);
    EXPECT_NEAR(static_cast<double>(w.frames) / 44100.0, 32.0, 0.02) << "64 beats";
    s.mode = "best";
    s.title = "Облака";
    auto best = cut_music_fragment(s);
    ASSERT_TRUE(best) << best.error();
    EXPECT_EQ(best->bars, 15u);
    EXPECT_EQ(fs::path(best->out).filename(), "Облака — лучшее 30 с.wav");
}

}  // namespace
}  // namespace cv::music
