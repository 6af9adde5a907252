// The engine program on speech that espeak-ng makes: English words come
// back with times in order, and the later steps build on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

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

    // The whole overlay movie: as long as the last phrase, its text drawn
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
              std::to_string(end));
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

TEST_F(Speech, WithoutTheModelTheWordsStepSaysSo) {
    auto r = run({"subs", "words", wav.string(), dir.string()},
                 {{"CV_SUBS_MODEL_DIR", (tmp / "none").string()}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(last_line(r.out).rfind("ERR no_model ", 0), 0u) << r.out;
    EXPECT_FALSE(fs::exists(dir / "words.json"));
    EXPECT_EQ(last_line(run({"subs", "editor"}).out).rfind("ERR bad_step", 0), 0u);
}

}  // namespace
}  // namespace cv::subs::engine
