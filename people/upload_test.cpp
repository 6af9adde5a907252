// Track uploads on real files made by the ffmpeg program: the MP3 the fake
// service receives (checked frame by frame and with ffprobe), the fade, the
// one-second floor, the title and duration parts and the failures.
#include "people/upload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "core/base64.h"
#include "core/text.h"
#include "media/media.h"
#include "people/avatar.h"
#include "people/test_support.h"
#include "platform/process.h"

namespace cv::people {
namespace {

namespace fs = std::filesystem;

const char* kUpload = "api_studio_people_track.php";

// A sine made by ffmpeg: `seconds` long at `rate` Hz with `channels`.
fs::path make_sine(const fs::path& file, double seconds, int rate, int channels) {
    platform::SpawnOptions o;
    o.argv = {
        "ffmpeg",
        "-nostdin",
        "-v",
        "error",
        "-y",
        "-f",
        "lavfi",
        "-i",
        "sine=f=440:sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds),
        "-ac",
        std::to_string(channels),
        "-c:a",
        "pcm_s16le",
        file.string()};
    auto r = platform::run_process(o, std::chrono::minutes(2));
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
    return file;
}

// What ffprobe says of the first audio stream: one "key=value" per line.
std::string probe(const fs::path& file) {
    platform::SpawnOptions o;
    o.argv = {"ffprobe",
              "-v",
              "error",
              "-select_streams",
              "a:0",
              "-show_entries",
              "stream=codec_name,sample_rate,channels,bit_rate:format=duration",
              "-of",
              "default=noprint_wrappers=1",
              file.string()};
    auto r = platform::run_process(o, std::chrono::minutes(1));
    return r ? r->out : "";
}

struct FrameFacts {
    size_t frames = 0;
    bool all_128k = true;
    bool all_joint = true;
    int rate = 0;
};

// Walks the MPEG-1 layer III frames of `mp3`.
FrameFacts walk_frames(const std::string& mp3) {
    static const int kBitrates[] = {0,   32,  40,  48,  56,  64,  80, 96,
                                    112, 128, 160, 192, 224, 256, 320};
    static const int kRates[] = {44100, 48000, 32000};
    FrameFacts f;
    size_t at = 0;
    while (at + 4 <= mp3.size()) {
        auto b = [&](size_t i) { return static_cast<unsigned char>(mp3[at + i]); };
        if (b(0) != 0xFF || (b(1) & 0xFE) != 0xFA) break;  // MPEG-1, layer III
        int bitrate = kBitrates[b(2) >> 4];
        int rate = kRates[(b(2) >> 2) & 3];
        int padding = (b(2) >> 1) & 1;
        f.rate = rate;
        f.all_128k = f.all_128k && bitrate == 128;
        f.all_joint = f.all_joint && (b(3) >> 6) == 1;
        ++f.frames;
        at += 144 * bitrate * 1000 / rate + padding;
    }
    return f;
}

double rms(const std::vector<float>& s, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(to - from));
}

class TrackUpload : public PeopleTest {
  protected:
    // The MP3 bytes of the last upload and its recorded parts.
    std::string uploaded_mp3() const {
        Json parts = last_form(kUpload);
        if (parts.size() != 7) return {};
        return base64_decode(parts[6]["data"].get<std::string>()).value_or("");
    }
    fs::path keep(const std::string& mp3, const std::string& name) const {
        auto f = tmp_.path() / name;
        cv::testing::write_text(f, mp3);
        return f;
    }
};

TEST_F(TrackUpload, ALongHighRateFileGoesOutAsItsFirst240SecondsFadedOut) {
    sign_in(fake::default_user());
    auto wav = make_sine(tmp_ / "long.wav", 600, 96'000, 1);
    auto r = people_track_upload(wav.string(), "Долгий\tтрек\n");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["ok"], true);

    Json parts = last_form(kUpload);
    ASSERT_EQ(parts.size(), 7u) << json::dump(parts);
    const char* names[] = {"hwid", "token", "dev", "version", "title", "dur", "file"};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(parts[i]["name"], names[i]);
    EXPECT_EQ(parts[4]["value"], "Долгийтрек");
    EXPECT_EQ(parts[5]["value"], "240.00");
    EXPECT_EQ(parts[6]["filename"], "track.mp3");
    EXPECT_EQ(parts[6]["content_type"], "audio/mpeg");

    const std::string mp3 = uploaded_mp3();
    auto facts = walk_frames(mp3);
    EXPECT_GT(facts.frames, 9000u);
    EXPECT_TRUE(facts.all_128k) << "not CBR 128";
    EXPECT_TRUE(facts.all_joint) << "not joint stereo";
    EXPECT_EQ(facts.rate, 44'100);

    auto file = keep(mp3, "long.mp3");
    std::string p = probe(file);
    EXPECT_NE(p.find("codec_name=mp3"), std::string::npos) << p;
    EXPECT_NE(p.find("sample_rate=44100"), std::string::npos) << p;
    EXPECT_NE(p.find("channels=2"), std::string::npos) << p;
    EXPECT_NE(p.find("bit_rate=128000"), std::string::npos) << p;
    auto d = p.find("duration=");
    ASSERT_NE(d, std::string::npos) << p;
    EXPECT_NEAR(std::stod(p.substr(d + 9)), 240.0, 0.1) << p;

    // The last two seconds fade towards silence; the rest is untouched.
    auto decoded = media::decode_audio_samples(file, 50'000'000);
    ASSERT_TRUE(decoded) << decoded.error();
    const auto& s = decoded->samples;
    const size_t per_sec = 44'100 * 2;
    const size_t end = s.size();
    double body = rms(s, per_sec * 100, per_sec * 101);
    EXPECT_GT(body, 0.05);
    EXPECT_NEAR(rms(s, end - 2 * per_sec - per_sec / 2, end - 2 * per_sec - per_sec / 4), body,
                body * 0.05);
    EXPECT_LT(rms(s, end - per_sec / 5, end), body * 0.15);
    EXPECT_NEAR(rms(s, end - per_sec - per_sec / 20, end - per_sec + per_sec / 20), body * 0.5,
                body * 0.08);
}

TEST_F(TrackUpload, AShortFileKeepsItsEndAndAMonoFileBecomesStereo) {
    auto wav = make_sine(tmp_ / "mid.wav", 239.4, 48'000, 1);
    auto track = encode_track_mp3(wav);
    ASSERT_TRUE(track) << track.error();
    EXPECT_NEAR(track->seconds, 239.4, 1e-6);
    auto file = keep(track->mp3, "mid.mp3");
    auto decoded = media::decode_audio_samples(file, 50'000'000);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->channels, 2u);
    const auto& s = decoded->samples;
    const size_t frames = s.size() / 2;
    const size_t rate = decoded->sample_rate;
    double body = rms(s, 2 * rate * 100, 2 * rate * 101);
    EXPECT_NEAR(rms(s, 2 * (frames - rate / 4), 2 * (frames - rate / 20)), body, body * 0.05);
    // Identical channels.
    double diff = 0;
    for (size_t i = 0; i < frames; i += 97)
        diff = std::max(diff, double(std::abs(s[2 * i] - s[2 * i + 1])));
    EXPECT_LT(diff, 1e-3);
}

TEST_F(TrackUpload, NeedsAtLeastOneSecondOfFrames) {
    auto short_wav = make_sine(tmp_ / "short.wav", 0.9, 44'100, 2);
    auto r = people_track_upload(short_wav.string(), "short");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "read");
    EXPECT_EQ(sent(kUpload), 0u);

    auto one = make_sine(tmp_ / "one.wav", 1.0, 44'100, 2);
    auto ok = people_track_upload(one.string(), "one");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(last_form(kUpload)[5]["value"], "1.00");
}

TEST_F(TrackUpload, UnreadablePathsAnswerReadWithoutTraffic) {
    cv::testing::write_text(tmp_ / "noise.wav", "RIFF but not really audio");
    fs::create_directories(tmp_ / "folder.wav");
    for (auto p : {tmp_ / "missing.wav", tmp_ / "folder.wav", tmp_ / "noise.wav"}) {
        auto r = people_track_upload(p.string(), "x");
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error(), "read") << p;
    }
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(TrackUpload, ServiceFailuresAreNamedAndItsOwnAnswersPassThrough) {
    auto wav = make_sine(tmp_ / "two.wav", 2, 44'100, 2);
    struct Case {
        uint16_t status;
        std::string body;
        std::string type;
        bool ok;
        const char* error = "";
    } cases[] = {
        {500, R"({"ok":true})", "application/json", false, "server"},
        {200, "<html>maintenance</html>", "text/html", false, "bad_reply"},
        {200, R"({"ok":false,"error":"limit"})", "application/json", true},
    };
    for (const auto& c : cases) {
        answer(kUpload, c.status, c.body, c.type);
        auto r = people_track_upload(wav.string(), "t");
        if (c.ok) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(json::dump(*r), c.body);
        } else {
            ASSERT_FALSE(r) << c.status;
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(UploadTitles, DropControlCharactersAndKeep120) {
    EXPECT_EQ(upload_title("a\tb\nc\r\x7f"), "abc");
    EXPECT_EQ(upload_title("x\xc2\x85y"), "xy");  // U+0085
    std::string long_title;
    for (int i = 0; i < 300; ++i) long_title += (i % 10 == 0) ? "\n" : "ж";
    std::string kept = upload_title(long_title);
    EXPECT_EQ(utf8_length(kept), 120u);
    EXPECT_EQ(kept.find('\n'), std::string::npos);
    EXPECT_EQ(upload_title(""), "");
    EXPECT_EQ(upload_title("  spaced  "), "  spaced  ");
}

TEST(UploadDurations, HaveTwoDecimals) {
    EXPECT_EQ(duration_text(12.5), "12.50");
    EXPECT_EQ(duration_text(240), "240.00");
    EXPECT_EQ(duration_text(1.005), "1.00");
    EXPECT_EQ(duration_text(59.999), "60.00");
}

}  // namespace
}  // namespace cv::people
