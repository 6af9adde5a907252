// WAV copies: header forms, scaling and fades, and the silence trim's
// worked figures at 44.1 and 48 kHz.
#include "sfx/wav.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sfx/keys.h"
#include "sfx/test_support.h"

namespace cv::sfx {
namespace {

namespace fs = std::filesystem;
using testing::SfxTest;

struct Wav {
    uint16_t tag = 0, channels = 0, bits = 0, sub_tag = 0;
    uint32_t fmt_size = 0, rate = 0, data_bytes = 0, mask = 0;
    std::string data;
};

uint32_t u32(const std::string& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
uint16_t u16(const std::string& b, size_t at) {
    uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

Wav parse_wav(const std::string& b) {
    Wav w;
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(u32(b, 4), b.size() - 8);
    EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
    w.fmt_size = u32(b, 16);
    w.tag = u16(b, 20);
    w.channels = u16(b, 22);
    w.rate = u32(b, 24);
    w.bits = u16(b, 34);
    EXPECT_EQ(u32(b, 28), w.rate * w.channels * (w.bits / 8));
    if (w.fmt_size == 40) {
        EXPECT_EQ(u16(b, 38), w.bits);
        w.mask = u32(b, 40);
        w.sub_tag = u16(b, 44);
    }
    size_t data_at = 20 + w.fmt_size;
    EXPECT_EQ(b.substr(data_at, 4), "data");
    w.data_bytes = u32(b, data_at + 4);
    w.data = b.substr(data_at + 8);
    EXPECT_EQ(w.data.size(), w.data_bytes);
    return w;
}

int32_t sample_at(const Wav& w, size_t i) {
    const size_t n = w.bits / 8;
    uint32_t v = 0;
    for (size_t k = 0; k < n; ++k)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(w.data[i * n + k])) << (8 * k);
    if (n < 4 && (v >> (8 * n - 1)) & 1) v |= ~0u << (8 * n);
    return static_cast<int32_t>(v);
}

media::DecodedAudio constant(uint32_t channels, uint32_t rate, uint16_t bits, bool is_float,
                             uint64_t frames, float value) {
    media::DecodedAudio a;
    a.channels = channels;
    a.sample_rate = rate;
    a.bits_per_sample = bits;
    a.is_float = is_float;
    a.samples.assign(frames * channels, value);
    return a;
}

class WavFiles : public SfxTest {};

TEST_F(WavFiles, HeaderFormFollowsTheSourceFormat) {
    struct Case {
        uint32_t channels;
        uint16_t bits;
        bool is_float;
        uint32_t fmt_size;
        uint16_t tag, sub_tag;
        uint32_t mask;
    };
    const Case cases[] = {
        {2, 16, false, 16, 1, 0, 0},
        {1, 24, false, 40, 0xFFFE, 1, 0x1},
        {2, 32, true, 40, 0xFFFE, 3, 0x3},
        {6, 16, false, 40, 0xFFFE, 1, 0x3F},
    };
    for (const auto& c : cases) {
        auto a = constant(c.channels, 48000, c.bits, c.is_float, 10, 0.25f);
        auto out = dir("w") / "x.wav";
        ASSERT_TRUE(write_wav_file(a, 0, 10, 0, 0, out));
        auto w = parse_wav(read(out));
        EXPECT_EQ(w.fmt_size, c.fmt_size);
        EXPECT_EQ(w.tag, c.tag);
        EXPECT_EQ(w.sub_tag, c.sub_tag);
        EXPECT_EQ(w.mask, c.mask);
        EXPECT_EQ(w.channels, c.channels);
        EXPECT_EQ(w.bits, c.bits);
        EXPECT_EQ(w.data_bytes, 10 * c.channels * c.bits / 8);
        EXPECT_FALSE(fs::exists(dir("w") / "x.wav.part"));
    }
}

TEST_F(WavFiles, ScalingRoundsHalvesAwayAndClamps) {
    media::DecodedAudio a = constant(1, 8000, 16, false, 6, 0);
    a.samples = {1.0f, -1.0f, 0.5f, -1.5f, 0.5f / 32768.0f, -0.5f / 32768.0f};
    auto out = dir("w") / "s.wav";
    ASSERT_TRUE(write_wav_file(a, 0, 6, 0, 0, out));
    auto w = parse_wav(read(out));
    const int32_t want16[] = {32767, -32768, 16384, -32768, 1, -1};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(sample_at(w, i), want16[i]) << i;
    a.bits_per_sample = 24;
    ASSERT_TRUE(write_wav_file(a, 0, 6, 0, 0, out));
    w = parse_wav(read(out));
    EXPECT_EQ(sample_at(w, 0), 8388607);
    EXPECT_EQ(sample_at(w, 2), 4194304);
    EXPECT_EQ(sample_at(w, 4), 128);
}

TEST_F(WavFiles, FadesRampOverTheStretch) {
    auto a = constant(1, 1000, 16, false, 100, 0.5f);
    auto out = dir("w") / "f.wav";
    // Frames 10..20 (10 frames) with 4 in and 5 out.
    ASSERT_TRUE(write_wav_file(a, 10, 20, 4, 5, out));
    auto w = parse_wav(read(out));
    ASSERT_EQ(w.data_bytes, 20u);
    const double gains[] = {0, 0.25, 0.5, 0.75, 1, 1, 0.8, 0.6, 0.4, 0.2};
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(sample_at(w, i), static_cast<int32_t>(std::round(0.5 * gains[i] * 32768))) << i;
    // A stretch shorter than its fades fades over the whole of it.
    ASSERT_TRUE(write_wav_file(a, 0, 2, 0, 4, out));
    w = parse_wav(read(out));
    EXPECT_EQ(sample_at(w, 0), 8192);  // min(1, 2/4)
    EXPECT_EQ(sample_at(w, 1), 4096);  // 1/4
    EXPECT_FALSE(write_wav_file(a, 5, 5, 0, 0, out));
}

TEST_F(WavFiles, AFailedWriteLeavesNothingBehind) {
    auto a = constant(1, 8000, 16, false, 8, 0.1f);
    auto folder = dir("busy");
    fs::create_directory(folder / "x.wav");  // a folder where the file should go
    EXPECT_FALSE(write_wav_file(a, 0, 8, 0, 0, folder / "x.wav"));
    EXPECT_FALSE(fs::exists(folder / "x.wav.part"));
    write(folder / "blocker", "");
    EXPECT_FALSE(write_wav_file(a, 0, 8, 0, 0, folder / "blocker" / "y.wav"));
}

// Silence, a constant tone, silence: the trim's figures follow from the
// window arithmetic alone.
media::DecodedAudio quiet_loud_quiet(uint32_t rate, uint16_t bits) {
    auto a = constant(2, rate, bits, false, rate / 2 + rate + rate, 0);
    for (uint64_t i = rate / 2; i < rate / 2 + rate; ++i)
        a.samples[2 * i] = a.samples[2 * i + 1] = 0.5f;
    return a;
}

TEST_F(WavFiles, TrimReproducesTheWorkedFigures) {
    struct Case {
        uint32_t rate;
        uint16_t bits;
        uint64_t start, end;  // frames kept
    };
    // 48 kHz: window 240, head window 100, tail window 299, pad 2,880.
    // 44.1 kHz: window 220, head window 100, tail window 300, pad 2,646.
    const Case cases[] = {{48000, 16, 23760, 74880}, {44100, 24, 21780, 68866}};
    for (const auto& c : cases) {
        auto src = dir("src") / ("t" + std::to_string(c.rate) + ".wav");
        auto a = quiet_loud_quiet(c.rate, c.bits);
        ASSERT_TRUE(write_wav_file(a, 0, a.frames(), 0, 0, src));
        auto copy = home_.path() / "exp" / "cut" / ("t" + std::to_string(c.rate) + ".wav");
        auto e = analyze_and_trim_silence(src, copy);
        ASSERT_TRUE(e.out) << c.rate;
        EXPECT_EQ(*e.out, copy.string());
        EXPECT_FALSE(e.err);
        const double r = c.rate;
        EXPECT_DOUBLE_EQ(e.lead, c.start / r);
        EXPECT_DOUBLE_EQ(e.tail, (a.frames() - c.end) / r);
        EXPECT_DOUBLE_EQ(e.dur, (c.end - c.start) / r);
        EXPECT_EQ(e.size, fs::file_size(src));
        auto w = parse_wav(read(copy));
        EXPECT_EQ(w.rate, c.rate);
        EXPECT_EQ(w.channels, 2);
        EXPECT_EQ(w.bits, c.bits);
        EXPECT_EQ(w.fmt_size, c.bits == 16 ? 16u : 40u);
        EXPECT_EQ(w.data_bytes, (c.end - c.start) * 2 * c.bits / 8);
    }
}

TEST_F(WavFiles, TrimOutcomesWithoutACopy) {
    auto src = dir("src") / "soft.wav";
    ASSERT_TRUE(write_wav_file(constant(1, 8000, 16, false, 8000, 0.0009f), 0, 8000, 0, 0, src));
    auto e = analyze_and_trim_silence(src, home_ / "exp" / "soft.wav");
    EXPECT_FALSE(e.out);
    EXPECT_FALSE(e.err);
    EXPECT_DOUBLE_EQ(e.dur, 1.0);

    // Loud from the start with 100 ms of quiet tail: nothing worth cutting.
    auto a = constant(1, 48000, 16, false, 48000, 0.5f);
    for (uint64_t i = 43200; i < 48000; ++i) a.samples[i] = 0;
    auto src2 = dir("src") / "full.wav";
    ASSERT_TRUE(write_wav_file(a, 0, a.frames(), 0, 0, src2));
    EXPECT_FALSE(analyze_and_trim_silence(src2, home_ / "exp" / "full.wav").out);

    auto gone = analyze_and_trim_silence(home_ / "none.wav", home_ / "exp" / "none.wav");
    EXPECT_TRUE(gone.err);
    EXPECT_EQ(gone.size, 0u);
    EXPECT_DOUBLE_EQ(gone.dur, 0);
}

TEST_F(WavFiles, FallbackNamesSkipOtherSourcesCopies) {
    auto src = dir("src") / "kick.wav";
    auto a = quiet_loud_quiet(8000, 16);
    ASSERT_TRUE(write_wav_file(a, 0, a.frames(), 0, 0, src));
    auto folder = dir("exp");
    fs::create_directory(folder / "kick.wav");  // the first name cannot be written
    TrimClaims claims = {{sfx_path_key((folder / "kick (2).wav").string()), "\\other\\kick.mp3"}};
    auto e =
        analyze_and_trim_silence(src, folder / "kick.wav", &claims, sfx_path_key(src.string()));
    ASSERT_TRUE(e.out);
    EXPECT_EQ(*e.out, (folder / "kick (3).wav").string());
    EXPECT_FALSE(fs::exists(folder / "kick (2).wav"));
}

TEST_F(WavFiles, AStreamedVideoSoundIsTheWholeDecodeAt16Bits) {
    const fs::path clip = dir("in") / "talk.mp4";
    testing::make_sound(clip, "sine=frequency=330:sample_rate=48000:duration=4",
                        {"-c:a", "aac", "-ac", "2"});
    auto whole = media::decode_audio_samples(clip, 20'000'000);
    ASSERT_TRUE(whole) << whole.error();
    whole->bits_per_sample = 16;
    whole->is_float = false;
    const fs::path expected = dir("out") / "whole.wav";
    ASSERT_TRUE(write_wav_file(*whole, 0, whole->frames(), 0, 0, expected));

    const fs::path streamed = dir("out") / "streamed.wav";
    auto st = write_wav_stream(clip, streamed);
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(cv::testing::read_text(streamed), cv::testing::read_text(expected));
    EXPECT_FALSE(fs::exists(dir("out") / "streamed.wav.part"));

    // A file without sound leaves nothing behind.
    const fs::path picture = dir("in") / "picture.mp4";
    testing::make_sound(picture, "color=c=black:s=16x16:d=0.2", {"-c:v", "mpeg4"});
    EXPECT_FALSE(write_wav_stream(picture, dir("out") / "none.wav"));
    EXPECT_FALSE(fs::exists(dir("out") / "none.wav"));
    EXPECT_FALSE(fs::exists(dir("out") / "none.wav.part"));
}

}  // namespace
}  // namespace cv::sfx
