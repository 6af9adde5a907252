// Probing and decoding real files made by the ffmpeg program (a Debian
// package the set-up installs), one small file per format.
#include "media/media.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>

#include "core/test_fifo_fixtures.h"
#include "core/test_fixtures.h"
#include "platform/process.h"

namespace cv::media {
namespace {

namespace fs = std::filesystem;

class MediaFiles : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { dir_ = new cv::testing::TempDir; }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // A file made once per suite: `inputs` are lavfi sources.
    static fs::path make(const std::string& name, const std::vector<std::string>& args) {
        fs::path out = *dir_ / name;
        if (fs::exists(out)) return out;
        platform::SpawnOptions o;
        o.argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.argv.push_back(out.string());
        auto r = platform::run_process(o, std::chrono::minutes(2));
        EXPECT_TRUE(r && r->exit_code == 0) << name << ": " << (r ? r->err : r.error());
        return out;
    }
    static std::vector<std::string> sine(double seconds, int rate, int channels = 2) {
        return {"-f",
                "lavfi",
                "-i",
                "sine=frequency=440:sample_rate=" + std::to_string(rate) +
                    ":duration=" + std::to_string(seconds),
                "-ac",
                std::to_string(channels)};
    }
    static fs::path av_mp4() {
        return make("av.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=3", "-f",
                               "lavfi", "-i", "sine=frequency=300:sample_rate=44100:duration=3",
                               "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a", "aac"});
    }
    static std::vector<std::string> with(std::vector<std::string> a,
                                         const std::vector<std::string>& more) {
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }

    static cv::testing::TempDir* dir_;
};
cv::testing::TempDir* MediaFiles::dir_ = nullptr;

TEST_F(MediaFiles, DurationsOfEveryLibraryFormat) {
    struct Case {
        std::string file;
        std::vector<std::string> args;
        double seconds;
        double tolerance;  // lossy formats may round to their frames
    };
    const std::vector<Case> cases = {
        {"s16.wav", with(sine(1.5, 44100), {"-c:a", "pcm_s16le"}), 1.5, 1e-9},
        {"s24.wav", with(sine(2.25, 48000), {"-c:a", "pcm_s24le"}), 2.25, 1e-9},
        {"f32.wav", with(sine(0.75, 48000, 1), {"-c:a", "pcm_f32le"}), 0.75, 1e-9},
        {"a.flac", with(sine(1.25, 44100), {"-c:a", "flac"}), 1.25, 1e-9},
        {"a.ogg", with(sine(1.5, 44100), {"-c:a", "libvorbis"}), 1.5, 0.01},
        {"a.mp3", with(sine(2.0, 44100), {"-c:a", "libmp3lame", "-b:a", "128k"}), 2.0, 0.03},
        {"a.m4a", with(sine(2.0, 48000), {"-c:a", "aac"}), 2.0, 0.03},
        {"av.mp4", {}, 3.0, 0.05},
    };
    for (const auto& c : cases) {
        auto path = c.args.empty() ? av_mp4() : make(c.file, c.args);
        auto d = probe_audio_duration(path);
        ASSERT_TRUE(d) << c.file;
        EXPECT_NEAR(*d, c.seconds, c.tolerance) << c.file;
    }
    EXPECT_FALSE(probe_audio_duration(*dir_ / "missing.wav"));
}

TEST_F(MediaFiles, FilesThatAreNotMeasured) {
    std::ofstream(*dir_ / "text.wav") << "not a sound at all";
    std::ofstream(*dir_ / "empty.mp3");
    for (const char* name : {"text.wav", "empty.mp3"})
        EXPECT_FALSE(probe_audio_duration(*dir_ / name)) << name;
    // AIFF is not a library container; Opus and MPEG layer 2 are measured
    // (their codec is known) but not decoded.
    auto aiff = make("a.aiff", sine(1, 44100));
    EXPECT_FALSE(probe_audio_duration(aiff));
    auto opus = make("a.opus", with(sine(1, 48000), {"-c:a", "libopus"}));
    auto mp2 = make("a.mp2", with(sine(1, 44100), {"-c:a", "mp2"}));
    EXPECT_NEAR(probe_audio_duration(opus).value_or(0), 1.0, 0.03);
    EXPECT_NEAR(probe_audio_duration(mp2).value_or(0), 1.0, 0.05);
    for (const auto& p : {aiff, opus, mp2}) {
        auto r = decode_audio_samples(p, 20'000'000);
        EXPECT_FALSE(r) << p;
    }
}

TEST_F(MediaFiles, SourceFormatFollowsTheCodec) {
    struct Case {
        std::string file;
        std::vector<std::string> args;
        uint16_t bits;
        bool is_float;
    };
    const std::vector<Case> cases = {
        {"f16.wav", with(sine(0.2, 44100), {"-c:a", "pcm_s16le"}), 16, false},
        {"f8.wav", with(sine(0.2, 44100), {"-c:a", "pcm_u8"}), 16, false},
        {"f24.wav", with(sine(0.2, 48000), {"-c:a", "pcm_s24le"}), 24, false},
        {"ff32.wav", with(sine(0.2, 48000), {"-c:a", "pcm_f32le"}), 32, true},
        {"fs32.wav", with(sine(0.2, 48000), {"-c:a", "pcm_s32le"}), 32, true},
        {"alaw.wav", with(sine(0.2, 8000, 1), {"-c:a", "pcm_alaw"}), 32, true},
        {"f16.flac", with(sine(0.2, 44100), {"-c:a", "flac", "-sample_fmt", "s16"}), 16, false},
        {"f24.flac", with(sine(0.2, 44100), {"-c:a", "flac", "-sample_fmt", "s32"}), 24, false},
        {"quiet.mp3", with(sine(0.5, 44100), {"-c:a", "libmp3lame"}), 16, false},
    };
    for (const auto& c : cases) {
        auto r = decode_audio_samples(make(c.file, c.args), 20'000'000);
        ASSERT_TRUE(r) << c.file << ": " << r.error();
        EXPECT_EQ(r->bits_per_sample, c.bits) << c.file;
        EXPECT_EQ(r->is_float, c.is_float) << c.file;
        EXPECT_GT(r->frames(), 0u) << c.file;
        EXPECT_EQ(r->samples.size() % r->channels, 0u);
    }
}

TEST_F(MediaFiles, WholeDecodeKeepsLayoutAndHonoursTheLimit) {
    auto wav = make("limit.wav", with(sine(1.0, 8000), {"-c:a", "pcm_s16le"}));
    auto all = decode_audio_samples(wav, 20'000'000);
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(all->channels, 2u);
    EXPECT_EQ(all->sample_rate, 8000u);
    ASSERT_EQ(all->samples.size(), 16000u);
    EXPECT_TRUE(decode_audio_samples(wav, 16000));  // equal is allowed
    EXPECT_EQ(decode_audio_samples(wav, 15999).error(), "слишком длинный");

    // The MP4's first stream is video: the AAC stream behind it decodes.
    auto mp4 = av_mp4();
    auto av = decode_audio_samples(mp4, 20'000'000);
    ASSERT_TRUE(av) << av.error();
    EXPECT_EQ(av->sample_rate, 44100u);
    EXPECT_NEAR(av->frames() / 44100.0, 3.0, 0.05);

    // The leading bytes decide, not the name.
    fs::copy_file(wav, *dir_ / "named.mp3", fs::copy_options::overwrite_existing);
    auto renamed = decode_audio_samples(*dir_ / "named.mp3", 20'000'000);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->samples, all->samples);
}

TEST_F(MediaFiles, ClipWindowsCountDecodedFrames) {
    auto wav = make("clip.wav", with(sine(3.0, 44100), {"-c:a", "pcm_s16le"}));
    auto all = decode_audio_samples(wav, 20'000'000);
    ASSERT_TRUE(all);
    auto frames_of = [&](const Result<DecodedAudio>& r) { return r ? r->frames() : 0; };

    auto mid = decode_audio_clip(wav, 1.5, 0.5);
    ASSERT_EQ(frames_of(mid), 22050u);
    std::vector<float> expected(all->samples.begin() + 66150 * 2, all->samples.begin() + 88200 * 2);
    EXPECT_EQ(mid->samples, expected);

    EXPECT_EQ(frames_of(decode_audio_clip(wav, -2, 1)), 44100u);   // start counts as 0
    EXPECT_EQ(frames_of(decode_audio_clip(wav, 2.5, 5)), 22050u);  // runs past the end
    for (auto [start, dur] : {std::pair{4.0, 1.0}, {1.0, 0.0}, {1.0, -1.0}}) {
        auto r = decode_audio_clip(wav, start, dur);
        ASSERT_FALSE(r) << start << " " << dur;
        EXPECT_EQ(r.error(), "пустой кусок");
    }
}

TEST_F(MediaFiles, ACutOffFileGivesWhatCameBeforeTheCut) {
    auto wav = make("cut.wav", with(sine(1.0, 8000, 1), {"-c:a", "pcm_s16le"}));
    auto bytes = fs::file_size(wav);
    fs::copy_file(wav, *dir_ / "cut_short.wav", fs::copy_options::overwrite_existing);
    fs::resize_file(*dir_ / "cut_short.wav", bytes / 2);
    auto r = decode_audio_samples(*dir_ / "cut_short.wav", 20'000'000);
    ASSERT_TRUE(r) << r.error();
    EXPECT_GT(r->frames(), 3000u);
    EXPECT_LT(r->frames(), 8000u);
}

TEST_F(MediaFiles, ProbeDescribesEveryStream) {
    auto mp4 = av_mp4();
    auto p = probe_media(mp4);
    ASSERT_TRUE(p) << p.error();
    EXPECT_NE(p->container.find("mp4"), std::string::npos) << p->container;
    EXPECT_NEAR(p->duration, 3.0, 0.1);
    ASSERT_EQ(p->streams.size(), 2u);
    EXPECT_EQ(p->streams[0].kind, StreamKind::video);
    EXPECT_EQ(p->streams[0].codec, "mpeg4");
    EXPECT_EQ(p->streams[0].width, 64u);
    EXPECT_EQ(p->streams[0].height, 48u);
    EXPECT_NEAR(p->streams[0].frame_rate, 25.0, 1e-6);
    EXPECT_EQ(p->streams[1].kind, StreamKind::audio);
    EXPECT_EQ(p->streams[1].codec, "aac");
    EXPECT_EQ(p->streams[1].sample_rate, 44100u);
    EXPECT_EQ(p->streams[1].channels, 1u);

    EXPECT_FALSE(probe_media(*dir_ / "missing.mov"));
}

TEST_F(MediaFiles, StreamHandsOnWhatTheWholeDecodeHolds) {
    const std::vector<fs::path> files = {
        make("stream.wav", with(sine(2.0, 48000), {"-c:a", "pcm_s16le"})),
        make("stream.mp3", with(sine(2.0, 44100), {"-c:a", "libmp3lame"})),
        make("stream.flac", with(sine(2.0, 44100, 1), {"-c:a", "flac"})),
        av_mp4(),
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.filename().string());
        auto whole = decode_audio_samples(f, 20'000'000);
        ASSERT_TRUE(whole) << whole.error();
        std::vector<float> got;
        int calls = 0;
        uint32_t channels = 0, rate = 0;
        auto n =
            decode_audio_stream(f, [&](const float* s, uint64_t frames, uint32_t ch, uint32_t sr) {
                ++calls;
                channels = ch;
                rate = sr;
                got.insert(got.end(), s, s + frames * ch);
                return true;
            });
        ASSERT_TRUE(n) << n.error();
        EXPECT_EQ(*n, whole->frames());
        EXPECT_EQ(channels, whole->channels);
        EXPECT_EQ(rate, whole->sample_rate);
        EXPECT_GT(calls, 1);  // pieces, not one buffer
        EXPECT_EQ(got, whole->samples);
    }
}

TEST_F(MediaFiles, AStreamStopsWhenTheSinkSaysSoAndFailsWithoutSound) {
    auto wav = make("stream.wav", with(sine(2.0, 48000), {"-c:a", "pcm_s16le"}));
    uint64_t seen = 0;
    auto n = decode_audio_stream(wav, [&](const float*, uint64_t frames, uint32_t, uint32_t) {
        seen += frames;
        return false;
    });
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, seen);
    EXPECT_LT(seen, 96000u);

    auto silent =
        make("picture.mp4", {"-f", "lavfi", "-i", "color=c=black:s=16x16:d=0.2", "-c:v", "mpeg4"});
    bool called = false;
    auto none = decode_audio_stream(silent, [&](const float*, uint64_t, uint32_t, uint32_t) {
        called = true;
        return true;
    });
    EXPECT_FALSE(none);
    EXPECT_FALSE(called);
}

// A named pipe, socket or device in a sound's place (or named by a playlist)
// is refused at once by every function, never waited on.
TEST_F(MediaFiles, OnlyRegularFilesAreOpened) {
    cv::testing::TempDir dir;
    const auto special = cv::testing::make_special_files(dir.path());
    // A playlist naming the pipe: the container's own opens follow the rule.
    std::ofstream(dir / "list.m3u8") << "#EXTM3U\n#EXTINF:1,\n" << special.fifo.string() << "\n";
    std::vector<fs::path> paths = special.all();
    paths.push_back(dir.path());
    paths.push_back(dir / "list.m3u8");
    for (const auto& p : paths) {
        const bool playlist = p.extension() == ".m3u8";  // may open, holding nothing
        SCOPED_TRACE(p.filename().string());
        auto answered = cv::testing::answer_within<std::string>(
            std::chrono::seconds(60),
            [p] {
                std::string out;
                auto probe = probe_media(p);
                out += probe ? "probed " : "probe: " + probe.error() + "; ";
                out += probe_audio_duration(p) ? "measured " : "no duration; ";
                auto whole = decode_audio_samples(p, 1'000'000);
                out += whole ? "decoded " : "decode: " + whole.error() + "; ";
                auto clip = decode_audio_clip(p, 0, 1);
                out += clip ? "cropped " : "clip: " + clip.error() + "; ";
                auto stream = decode_audio_stream(
                    p, [](const float*, uint64_t, uint32_t, uint32_t) { return true; });
                out += stream ? "streamed" : "stream: " + stream.error();
                return out;
            },
            {special.fifo});
        ASSERT_TRUE(answered) << "still waiting after a minute";
        for (const char* worked : {"probed", "measured", "decoded", "cropped", "streamed"})
            if (!playlist || std::string(worked) != "probed") {
                EXPECT_EQ(answered->find(worked), std::string::npos) << *answered;
            }
    }
    const auto fifo = decode_audio_samples(special.fifo, 1'000'000);
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error(), "not a regular file: a named pipe");
    EXPECT_EQ(decode_audio_clip(dir.path(), 0, 1).error(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace cv::media
