// The engine program on speech that espeak-ng makes: English words come
// back with times in order, and the later steps build on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "core/files.h"
#include "core/json.h"
#include "core/test_fixtures.h"
#include "core/text.h"
#include "platform/process.h"

namespace cv::subs::engine {
namespace {

namespace fs = std::filesystem;

fs::path engine_program() {
    const char* b = std::getenv("CV_BINARY_DIR");
    return fs::path(b ? b : "build") / "subs" / "engine" / "corvanta_subs_engine";
}

platform::RunOutput run(std::vector<std::string> args,
                        std::map<std::string, std::string> env = {}) {
    platform::SpawnOptions o;
    o.argv = {engine_program().string()};
    for (auto& a : args) o.argv.push_back(a);
    o.env_set = std::move(env);
    auto r = platform::run_process(o, std::chrono::minutes(5));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : platform::RunOutput{};
}

std::string last_line(const std::string& out) {
    std::string last;
    for_each_line(out, [&](std::string_view l) {
        if (!l.empty()) last = l;
    });
    return last;
}

// Where sound starts in a recording after a pause of 0.15 s or more (and at
// its very start), in seconds: 10 ms frames louder than a twentieth of the
// loudest frame's level count as sound.
std::vector<double> energy_onsets(const fs::path& wav) {
    platform::SpawnOptions o;
    o.argv = {"ffmpeg", "-nostdin", "-v",    "error", "-i",    wav.string(), "-ac",
              "1",      "-ar",      "16000", "-f",    "f32le", "-"};
    auto r = platform::run_process(o, std::chrono::minutes(1));
    EXPECT_TRUE(r && r->exit_code == 0);
    std::vector<float> x(r ? r->out.size() / 4 : 0);
    if (!x.empty()) std::memcpy(x.data(), r->out.data(), x.size() * 4);
    std::vector<double> level;
    for (size_t i = 0; i + 160 <= x.size(); i += 160) {
        double sum = 0;
        for (size_t k = i; k < i + 160; ++k) sum += double(x[k]) * x[k];
        level.push_back(std::sqrt(sum / 160));
    }
    const double loudest = level.empty() ? 0 : *std::max_element(level.begin(), level.end());
    std::vector<double> onsets;
    int quiet = 15;
    for (size_t f = 0; f < level.size(); ++f) {
        if (level[f] < loudest / 20) {
            ++quiet;
            continue;
        }
        if (quiet >= 15) onsets.push_back(double(f) / 100);
        quiet = 0;
    }
    return onsets;
}

struct Speech : ::testing::Test {
    cv::testing::TempDir tmp;
    fs::path wav = tmp / "speech.wav";
    fs::path dir = tmp / "project";
    void SetUp() override {
        ASSERT_TRUE(fs::exists(engine_program())) << "built with pocketsphinx";
        fs::create_directories(dir);
        platform::SpawnOptions o;
        o.argv = {"espeak-ng",  "-v",
                  "en-us",      "-s",
                  "130",        "-w",
                  wav.string(), "one. two. three. four. five. six. seven. eight. nine. ten."};
        auto r = platform::run_process(o, std::chrono::minutes(1));
        ASSERT_TRUE(r && r->exit_code == 0) << "espeak-ng";
    }

    // A stretch of a recording on the timeline: seconds in, out, and where.
    struct Seg {
        double in, out, at;
    };
    // The words step on `recording` laid out as `segs` on a timeline of
    // `dur` s at 25 fps: its segments.tsv text and words.json.
    std::pair<std::string, Json> timeline_words(const fs::path& recording,
                                                const std::vector<Seg>& segs, double dur) {
        std::string tsv;
        for (const auto& g : segs) {
            char line[256];
            std::snprintf(line, sizeof line, "\t%.3f\t%.3f\t%.3f\n", g.in, g.out, g.at);
            tsv += recording.string() + line;
        }
        EXPECT_TRUE(write_file_atomic(dir / "segments.tsv", tsv));
        char dur_text[32];
        std::snprintf(dur_text, sizeof dur_text, "%.3f", dur);
        auto words = run({"subs", "words", (dir / "segments.tsv").string(), dir.string(), "--dur",
                          dur_text, "--w", "64", "--h", "36", "--fps", "25"});
        EXPECT_EQ(words.exit_code, 0) << words.out;
        auto text = read_file(dir / "words.json");
        return {tsv, text ? json::parse(*text).value_or(Json()) : Json()};
    }
};

TEST_F(Speech, EnglishSpeechBecomesWordsPhrasesTitlesAndClips) {
    auto words = run({"subs", "words", wav.string(), dir.string()});
    ASSERT_EQ(words.exit_code, 0) << words.out;
    EXPECT_EQ(last_line(words.out).rfind("DONE", 0), 0u) << words.out;
    EXPECT_NE(words.out.find("PROGRESS asr 1.000"), std::string::npos);
    Json w = json::parse(read_file(dir / "words.json").value()).value();
    ASSERT_TRUE(w["words"].is_array());
    ASSERT_FALSE(w["words"].empty());
    EXPECT_EQ(w["lang"], "en");
    double dur = w["dur"].get<double>();
    EXPECT_GT(dur, 3);
    const std::set<std::string> spoken = {"one", "two",   "three", "four", "five",
                                          "six", "seven", "eight", "nine", "ten"};
    int recognised = 0;
    double last_start = 0;
    for (const Json& word : w["words"]) {
        double t = word["t"].get<double>(), e = word["e"].get<double>();
        EXPECT_GE(t, last_start);
        EXPECT_GT(e, t);
        EXPECT_LE(e, dur + 0.5);
        last_start = t;
        recognised += spoken.contains(word["w"].get<std::string>());
    }
    EXPECT_GE(recognised, 1) << w["words"].dump();

    auto phrases = run({"subs", "phrases", dir.string()});
    EXPECT_EQ(last_line(phrases.out).rfind("DONE", 0), 0u) << phrases.out;
    EXPECT_NE(phrases.out.find("INFO heuristic"), std::string::npos);
    auto job = run({"subs", "job", dir.string(), ""});
    EXPECT_EQ(last_line(job.out), "DONE job");
    Json j = json::parse(read_file(dir / "job" / "job.json").value()).value();
    EXPECT_EQ(j["fps"], 25.0) << "an audio file counts at 25";
    auto titles = run({"subs", "titles", dir.string(), "base", (tmp / "subs").string()});
    EXPECT_EQ(last_line(titles.out), "DONE titles");
    Json t = json::parse(read_file(dir / "titles.json").value()).value();
    EXPECT_EQ(t["clips"].size(), j["phrases"].size());
    EXPECT_FALSE(read_file(dir / "subs.srt").value().empty());

    // Overlay clips at a small size, one per phrase.
    j["w"] = 64;
    j["h"] = 36;
    ASSERT_TRUE(write_file_atomic(dir / "job" / "job.json", j.dump()));
    auto render = run({"subs", "render", dir.string(), (tmp / "subs").string()});
    EXPECT_EQ(last_line(render.out), "DONE render") << render.out;
    size_t rows = 0;
    long long first = -1, end = 0;
    for_each_line(read_file(dir / "clips.tsv").value(), [&](std::string_view l) {
        auto f = split(l, '\t');
        ASSERT_EQ(f.size(), 3u);
        EXPECT_TRUE(fs::file_size(f[0]) > 0) << f[0];
        const long long at = std::stoll(std::string(f[1])), frames = std::stoll(std::string(f[2]));
        if (first < 0) first = at;
        end = std::max(end, at + frames);
        ++rows;
    });
    EXPECT_EQ(rows, j["phrases"].size());

    // The whole overlay movie: as long as the recording, its text drawn
    // over the phrase's frames and nothing before the first.
    ASSERT_TRUE(fs::exists(dir / "out.mov"));
    EXPECT_FALSE(fs::exists(dir / "out.mov.part"));
    auto probe = [&](std::vector<std::string> argv) {
        platform::SpawnOptions o;
        o.argv = std::move(argv);
        auto r = platform::run_process(o, std::chrono::minutes(1));
        EXPECT_TRUE(r && r->exit_code == 0);
        return r ? r->out : std::string();
    };
    EXPECT_EQ(trim_ascii(probe({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                                (dir / "out.mov").string()})),
              std::to_string(std::max(end, std::llround(dur * 25))));
    // Lowest and highest alpha of frame n.
    auto alpha_at = [&](const std::string& file, long long n) {
        std::string rgba = probe({"ffmpeg", "-v", "error", "-i", file, "-vf",
                                  "select=eq(n\\," + std::to_string(n) + ")", "-frames:v", "1",
                                  "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
        EXPECT_EQ(rgba.size(), 64u * 36u * 4u) << file << " " << n;
        std::pair<int, int> range{255, 0};
        for (size_t i = 3; i < rgba.size(); i += 4) {
            const int a = static_cast<unsigned char>(rgba[i]);
            range = {std::min(range.first, a), std::max(range.second, a)};
        }
        return range;
    };
    const std::string movie = (dir / "out.mov").string();
    const std::string clip = (dir / "clips" / "0001.mov").string();
    for (const auto& [file, n] : {std::pair{clip, 0LL}, std::pair{movie, first}}) {
        auto [low, high] = alpha_at(file, n);
        EXPECT_EQ(low, 0) << file << ": the background is transparent";
        EXPECT_GT(high, 0) << file << ": the text is drawn";
    }
    if (first > 0) {
        EXPECT_EQ(alpha_at(movie, 0).second, 0) << "nothing before the first phrase";
    }
}

// The recording placed on a timeline as two segments, the second far into
// it: every word inside its own segment's span, every cue and clip inside
// the timeline. Words of later utterances once ran seconds past the end.
TEST_F(Speech, WordsOfASnapshotStayInsideTheirSegmentsAndTheTimeline) {
    platform::SpawnOptions o;
    o.argv = {"ffprobe",         "-v",  "error",   "-show_entries",
              "format=duration", "-of", "csv=p=0", wav.string()};
    auto probed = platform::run_process(o, std::chrono::minutes(1));
    ASSERT_TRUE(probed && probed->exit_code == 0);
    const double len = std::stod(std::string(trim_ascii(probed->out)));
    ASSERT_GT(len, 4);
    // Segment 1: the first half at 1 s; segment 2: the rest at 2 s past it.
    const double half = std::floor(len / 2 * 10) / 10;
    const std::vector<Seg> segs = {{0, half, 1.0}, {half, len, 1.0 + half + 2.0}};
    const double dur = std::round((segs[1].at + (len - half) + 0.4) * 1000) / 1000;
    auto [tsv, w] = timeline_words(wav, segs, dur);
    ASSERT_TRUE(w.is_object());
    ASSERT_GE(w["words"].size(), 4u) << w.dump();
    EXPECT_NEAR(w["dur"].get<double>(), dur, 1e-9);
    int in_second = 0;
    for (const Json& word : w["words"]) {
        const double t = word["t"].get<double>(), e = word["e"].get<double>();
        bool inside = false;
        for (const auto& g : segs)
            inside = inside || (t >= g.at - 1e-6 && e <= g.at + (g.out - g.in) + 1e-6);
        EXPECT_TRUE(inside) << word.dump() << " in " << tsv;
        in_second += t >= segs[1].at;
    }
    EXPECT_GE(in_second, 1) << "the second segment has words of its own: " << w.dump();

    ASSERT_EQ(run({"subs", "phrases", dir.string()}).exit_code, 0);
    ASSERT_EQ(run({"subs", "job", dir.string(), ""}).exit_code, 0);
    // Every cue inside the timeline.
    int cues = 0;
    for_each_line(read_file(dir / "subs.srt").value(), [&](std::string_view l) {
        auto arrow = l.find(" --> ");
        if (arrow == std::string_view::npos) return;
        auto secs = [](std::string_view tc) {
            return std::stoi(std::string(tc.substr(0, 2))) * 3600.0 +
                   std::stoi(std::string(tc.substr(3, 2))) * 60.0 +
                   std::stoi(std::string(tc.substr(6, 2))) +
                   std::stoi(std::string(tc.substr(9, 3))) / 1000.0;
        };
        EXPECT_LE(secs(l.substr(arrow + 5)), dur + 1e-6) << l;
        ++cues;
    });
    EXPECT_GE(cues, 1);
    // Every overlay clip inside the timeline's frames.
    ASSERT_EQ(run({"subs", "render", dir.string(), (tmp / "subs").string()}).exit_code, 0);
    for_each_line(read_file(dir / "clips.tsv").value(), [&](std::string_view l) {
        auto f = split(l, '\t');
        ASSERT_EQ(f.size(), 3u);
        EXPECT_LE(std::stoll(std::string(f[1])) + std::stoll(std::string(f[2])),
                  std::llround(dur * 25) + 1)
            << l;
    });
}

// Words start where the recording's own sound starts: the numbers spoken
// with pauses between them, cut in a pause into two segments laid apart on
// the timeline; each burst of sound, where the segments put it, has a word
// starting within 0.15 s. Words merely kept inside their segment could
// still come late or early.
TEST_F(Speech, WordStartsFollowTheRecordingsOwnSoundOnTheTimeline) {
    const fs::path gapped = tmp / "gapped.wav";
    platform::SpawnOptions say;
    say.argv = {"espeak-ng",
                "-v",
                "en-us",
                "-s",
                "140",
                "-g",
                "20",
                "-w",
                gapped.string(),
                "one. two. three. four. five. six. seven. eight. nine. ten."};
    auto said = platform::run_process(say, std::chrono::minutes(1));
    ASSERT_TRUE(said && said->exit_code == 0) << "espeak-ng";
    const std::vector<double> sound = energy_onsets(gapped);
    ASSERT_GE(sound.size(), 8u) << "a pause before each number";
    // The cut: 0.1 s before the middle burst, inside its pause.
    const double cut = sound[sound.size() / 2] - 0.1, len = sound.back() + 2;
    const std::vector<Seg> segs = {{0, cut, 0.5}, {cut, len, 0.5 + cut + 3.0}};
    const Json w = timeline_words(gapped, segs, segs[1].at + (len - cut)).second;
    ASSERT_TRUE(w.is_object());
    std::vector<double> starts;
    for (const Json& word : w["words"]) starts.push_back(word["t"].get<double>());
    size_t found = 0;
    std::string missed;
    for (double s : sound) {
        const Seg& g = s < cut ? segs[0] : segs[1];
        const double at = g.at + s - g.in;
        bool near = false;
        for (double t : starts) near = near || std::fabs(t - at) <= 0.15;
        found += near;
        if (!near) missed += std::to_string(at) + " ";
    }
    EXPECT_GE(found * 5, sound.size() * 4)
        << "sound without a word starting there, at " << missed << "; words " << w.dump();
}

// Frame n of a movie as RGBA bytes.
std::string rgba_frame(const fs::path& movie, long long n) {
    platform::SpawnOptions o;
    o.argv = {"ffmpeg",
              "-v",
              "error",
              "-i",
              movie.string(),
              "-vf",
              "select=eq(n\\," + std::to_string(n) + ")",
              "-frames:v",
              "1",
              "-f",
              "rawvideo",
              "-pix_fmt",
              "rgba",
              "-"};
    auto d = platform::run_process(o, std::chrono::minutes(1));
    EXPECT_TRUE(d && d->exit_code == 0) << movie;
    return d ? d->out : std::string();
}

// The first frames of one phrase drawn in different style records.
struct StyleFrames : ::testing::Test {
    cv::testing::TempDir tmp;
    fs::path subs = tmp / "subs";

    void SetUp() override {
        fs::create_directories(subs);
        ASSERT_TRUE(write_file_atomic(subs / "styles.json",
                                      R"({"styles":{
              "plain":{},
              "red_top":{"color":"#FF0000","outline":"#0000FF","size":0.3,"position":"top"},
              "fade":{"enter":"fade","size":0.3},
              "slide":{"enter":"slide","size":0.3},
              "pop":{"enter":"pop","size":0.3},
              "big":{"size":0.3},
              "big12":{"size":0.12},
              "wobble":{"enter":"wobble","size":0.3},
              "bad":{"color":"red','x","size":"huge","font":"../../etc/passwd"}}})"));
        std::string catalog;
        for (const char* id :
             {"plain", "red_top", "fade", "slide", "pop", "big", "big12", "wobble", "bad"})
            catalog += std::string(id) + "\tgrp\t" + id + "\t" + id + "\t\t\t\n";
        ASSERT_TRUE(write_file_atomic(subs / "catalog.tsv", catalog));
    }

    // Frame n of the first clip, RGBA, for a style id ("" = no subs folder).
    std::string frame(const std::string& id, long long n) {
        fs::path dir = tmp / ("p_" + (id.empty() ? std::string("builtin") : id));
        fs::create_directories(dir / "job");
        Json job = {{"fps", 25},
                    {"w", 160},
                    {"h", 90},
                    {"look", id.empty() ? "look=builtin/base&vfx=-&enter=none&exit=own"
                                        : "look=grp/" + id + "&vfx=-&enter=none&exit=own"},
                    {"phrases", Json::array({{{"t", 0}, {"e", 1}, {"text", "HELLO"}}})}};
        EXPECT_TRUE(write_file_atomic(dir / "job" / "job.json", job.dump()));
        auto r = run({"subs", "render", dir.string(), id.empty() ? "" : subs.string()});
        EXPECT_EQ(last_line(r.out), "DONE render") << r.out;
        const std::string rgba = rgba_frame(dir / "clips" / "0001.mov", n);
        EXPECT_EQ(rgba.size(), 160u * 90u * 4u) << id;
        return rgba;
    }
};

struct Look {
    int opaque = 0;    // pixels with alpha above 128
    double mid_y = 0;  // their mean row
    int red = 0, white = 0;
    int max_alpha = 0;
};
Look look_of(const std::string& rgba) {
    Look l;
    double rows = 0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const int r = static_cast<unsigned char>(rgba[i]),
                  g = static_cast<unsigned char>(rgba[i + 1]),
                  b = static_cast<unsigned char>(rgba[i + 2]),
                  a = static_cast<unsigned char>(rgba[i + 3]);
        l.max_alpha = std::max(l.max_alpha, a);
        if (a <= 128) continue;
        ++l.opaque;
        rows += double(i / 4 / 160);
        l.red += r > 200 && g < 60 && b < 60;
        l.white += r > 200 && g > 200 && b > 200;
    }
    if (l.opaque) l.mid_y = rows / l.opaque;
    return l;
}

TEST_F(StyleFrames, EachStyleDrawsItsOwnFontSizeColoursPlaceAndEntry) {
    const std::string builtin = frame("", 0);
    // A style without fields, and one whose fields are all unusable, draw
    // exactly the built-in style.
    EXPECT_EQ(frame("plain", 0), builtin);
    EXPECT_EQ(frame("bad", 0), builtin);
    const Look base = look_of(builtin);
    ASSERT_GT(base.white, 0);
    EXPECT_GT(base.mid_y, 45) << "low in the picture";

    // Colour, outline, size, position: the first frame differs visibly.
    const std::string red = frame("red_top", 0);
    size_t differing = 0;
    for (size_t i = 0; i < red.size() && i < builtin.size(); ++i) differing += red[i] != builtin[i];
    EXPECT_GT(differing, red.size() / 40);
    const Look rl = look_of(red);
    EXPECT_GT(rl.red, 0);
    EXPECT_EQ(rl.white, 0);
    EXPECT_LT(rl.mid_y, 45) << "near the top";
    EXPECT_GT(rl.opaque, base.opaque * 2) << "a bigger text";

    // Entries: from frame 7 on (0.25 s at 25 fps) each looks like the plain
    // big text; the first frame shows the entry.
    const Look big = look_of(frame("big", 0));
    const Look big_later = look_of(frame("big", 8));
    EXPECT_EQ(big.opaque, big_later.opaque);
    EXPECT_LT(look_of(frame("fade", 0)).max_alpha, 128) << "a fade starts nearly invisible";
    EXPECT_EQ(frame("fade", 8), frame("big", 8));
    EXPECT_GT(look_of(frame("slide", 0)).mid_y, big.mid_y + 2) << "a slide comes from below";
    EXPECT_EQ(frame("slide", 8), frame("big", 8));
    EXPECT_LT(look_of(frame("pop", 0)).opaque, big.opaque * 0.8) << "a pop starts small";
    EXPECT_EQ(frame("pop", 8), frame("big", 8));
    // Any other entry is a plain cut.
    EXPECT_EQ(frame("wobble", 0), frame("big", 0));
}

// Phrases drawn into overlay clips and the movie at 640 x 360, checked by
// their pixels: nothing outside the title-safe area (the middle 90 %).
struct OverlayText : StyleFrames {
    static constexpr long long kW = 640, kH = 360;

    // A project whose words last `dur` s and whose job holds `phrases`
    // (t, e, text), rendered in style `id`; its folder.
    fs::path render(const std::string& name, const std::string& id,
                    const std::vector<std::tuple<double, double, std::string>>& phrases,
                    double dur) {
        fs::path dir = tmp / name;
        fs::create_directories(dir);
        Json words = Json::array();
        std::string resp;
        for (const auto& [t, e, text] : phrases) {
            words.push_back({{"t", t}, {"e", e}, {"w", text}});
            resp += std::to_string(t) + "\t" + std::to_string(e) + "\t" + text + "\n";
        }
        EXPECT_TRUE(write_file_atomic(
            dir / "words.json",
            Json{{"words", words}, {"dur", dur}, {"w", kW}, {"h", kH}, {"fps", 25}}.dump()));
        EXPECT_TRUE(write_file_atomic(dir / "resp.txt", resp));
        auto job =
            run({"subs", "job", dir.string(), "look=grp/" + id + "&vfx=-&enter=none&exit=own"});
        EXPECT_EQ(last_line(job.out), "DONE job") << job.out;
        auto r = run({"subs", "render", dir.string(), subs.string()});
        EXPECT_EQ(last_line(r.out), "DONE render") << r.out;
        return dir;
    }
    static std::string frame_of(const fs::path& movie, long long n) {
        const std::string rgba = rgba_frame(movie, n);
        EXPECT_EQ(rgba.size(), size_t(kW * kH * 4)) << movie;
        return rgba;
    }
    // The box of the drawn pixels (any alpha): x0, y0, x1, y1.
    struct Box {
        long long x0 = kW, y0 = kH, x1 = -1, y1 = -1;
        bool empty() const { return x1 < 0; }
    };
    static Box drawn(const std::string& rgba) {
        Box b;
        for (long long i = 0; i * 4 + 3 < static_cast<long long>(rgba.size()); ++i) {
            if (static_cast<unsigned char>(rgba[i * 4 + 3]) == 0) continue;
            const long long x = i % kW, y = i / kW;
            b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
        }
        return b;
    }
};

TEST_F(OverlayText, LongPhrasesWrapThenShrinkInsideTheTitleSafeArea) {
    const std::string seven =
        "Extraordinary circumstances notwithstanding, unquestionably remarkable "
        "accomplishments overwhelmingly";
    struct Case {
        const char* what;
        const char* style;
        std::string text;
    } cases[] = {
        {"seven long words", "plain", seven},
        {"an ordinary phrase in a big style", "big12", "We met again at the old station"},
        {"one word longer than the picture", "plain",
         "Pneumonoultramicroscopicsilicovolcanoconiosis-and-more"},
    };
    const long long safe_x0 = kW / 20, safe_x1 = kW - kW / 20;
    const long long safe_y0 = kH / 20, safe_y1 = kH - kH / 20;
    const Box short_line = drawn(
        frame_of(render("short", "plain", {{0, 1, "Hello there"}}, 1) / "clips" / "0001.mov", 0));
    ASSERT_FALSE(short_line.empty());
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path dir = render("p" + std::to_string(++n), c.style, {{0.4, 1.4, c.text}}, 2);
        for (const auto& [file, frame] :
             {std::pair{dir / "clips" / "0001.mov", 0LL}, std::pair{dir / "out.mov", 10LL}}) {
            const Box b = drawn(frame_of(file, frame));
            ASSERT_FALSE(b.empty()) << file;
            EXPECT_GE(b.x0, safe_x0) << file;
            EXPECT_LE(b.x1, safe_x1) << file;
            EXPECT_GE(b.y0, safe_y0) << file;
            EXPECT_LE(b.y1, safe_y1) << file;
            // Most of the safe width is used: the text was not shrunk to a dot.
            EXPECT_GT(b.x1 - b.x0, (safe_x1 - safe_x0) / 2) << file;
        }
    }
    // Seven words go on two lines at the style's own size before any shrink.
    const Box two = drawn(frame_of(tmp / "p1" / "clips" / "0001.mov", 0));
    EXPECT_GT(two.y1 - two.y0, (short_line.y1 - short_line.y0) * 3 / 2);
}

TEST_F(OverlayText, APercentSignIsDrawnAsText) {
    const Box b =
        drawn(frame_of(render("pct", "plain", {{0, 1, "50% off"}}, 1) / "clips" / "0001.mov", 0));
    EXPECT_FALSE(b.empty());
}

// The overlay movie runs to the end of the timeline, past its last phrase.
TEST_F(OverlayText, TheMovieCoversTheTimeline) {
    fs::path dir = render("long", "plain", {{0.5, 1.5, "First"}, {3.0, 4.0, "Last"}}, 10);
    platform::SpawnOptions o;
    o.argv = {"ffprobe",
              "-v",
              "error",
              "-count_frames",
              "-select_streams",
              "v:0",
              "-show_entries",
              "stream=nb_read_frames:format=duration",
              "-of",
              "json",
              (dir / "out.mov").string()};
    auto r = platform::run_process(o, std::chrono::minutes(1));
    ASSERT_TRUE(r && r->exit_code == 0);
    Json probe = json::parse(r->out).value();
    EXPECT_EQ(probe["streams"][0]["nb_read_frames"], "250") << r->out;
    EXPECT_NEAR(std::stod(probe["format"]["duration"].get<std::string>()), 10.0, 0.05) << r->out;
}

TEST_F(Speech, WithoutTheModelTheWordsStepSaysSo) {
    auto r = run({"subs", "words", wav.string(), dir.string()},
                 {{"CV_SUBS_MODEL_DIR", (tmp / "none").string()}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(last_line(r.out).rfind("ERR no_model ", 0), 0u) << r.out;
    EXPECT_FALSE(fs::exists(dir / "words.json"));
    EXPECT_EQ(last_line(run({"subs", "editor"}).out).rfind("ERR bad_step", 0), 0u);
}

// The engine killed with -9 in the middle of drawing the clips again (a
// cancel): the clips drawn before, which a timeline may use, and their list
// stay whole where they were; the next render works.
TEST(EngineKilled, ARenderCutOffLeavesTheFinishedClipsInPlace) {
    cv::testing::TempDir tmp;
    const fs::path dir = tmp / "p";
    fs::create_directories(dir / "job");
    Json job = {{"fps", 25},
                {"w", 64},
                {"h", 36},
                {"look", "look=builtin/base&vfx=-&enter=none&exit=own"},
                {"phrases", Json::array({{{"t", 0}, {"e", 1}, {"text", "ONE"}},
                                         {{"t", 1}, {"e", 2}, {"text", "TWO"}}})}};
    ASSERT_TRUE(write_file_atomic(dir / "job" / "job.json", job.dump()));
    ASSERT_EQ(last_line(run({"subs", "render", dir.string(), ""}).out), "DONE render");
    const std::string placed = read_file(dir / "clips.tsv").value();
    std::vector<std::pair<fs::path, std::string>> clips;
    for_each_line(placed, [&](std::string_view l) {
        const fs::path clip = split(l, '\t').at(0);
        clips.emplace_back(clip, read_file(clip).value());
    });
    ASSERT_EQ(clips.size(), 2u);

    // An ffmpeg that writes half a clip and then kills the engine.
    const fs::path bin = tmp / "bin";
    fs::create_directories(bin);
    cv::testing::write_text(bin / "ffmpeg",
                            "#!/bin/sh\nfor a; do last=$a; done\nprintf half > \"$last\"\n"
                            "kill -9 $PPID\nexit 1\n");
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    auto cut = run({"subs", "render", dir.string(), ""},
                   {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin")}});
    EXPECT_EQ(cut.exit_code, 128 + 9);
    EXPECT_EQ(read_file(dir / "clips.tsv").value_or(""), placed);
    for (const auto& [clip, bytes] : clips)
        EXPECT_EQ(read_file(clip).value_or(""), bytes) << clip << " is placed and must stay";

    auto again = run({"subs", "render", dir.string(), ""});
    EXPECT_EQ(last_line(again.out), "DONE render") << again.out;
    size_t rows = 0;
    for_each_line(read_file(dir / "clips.tsv").value(), [&](std::string_view l) {
        EXPECT_GT(fs::file_size(split(l, '\t').at(0)), 4u);
        ++rows;
    });
    EXPECT_EQ(rows, 2u);
}

}  // namespace
}  // namespace cv::subs::engine
