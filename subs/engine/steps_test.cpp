// The engine's steps without audio: phrases, SubRip, frames and titles.
#include "subs/engine/steps.h"

#include <gtest/gtest.h>

namespace cv::subs::engine {
namespace {

std::vector<std::string> texts(const std::vector<Phrase>& p) {
    std::vector<std::string> out;
    for (const auto& x : p) out.push_back(x.text);
    return out;
}

TEST(EngineSteps, PhrasesBreakAtPausesLengthAndWordCount) {
    std::vector<Word> words = {
        {0.5, 0.9, "b"}, {0.0, 0.4, "a"},  // out of order: sorted first
        {2.0, 2.3, "c"},                   // a pause of 1.1 s
        {2.4, 2.9, "d"}, {3.0, 6.0, "e"},  // past 3.5 s from "c"
    };
    for (int i = 0; i < 9; ++i)
        words.push_back({10 + i * 0.5, 10.4 + i * 0.5, "w" + std::to_string(i)});
    auto p = group_phrases(words);
    EXPECT_EQ(texts(p),
              (std::vector<std::string>{"a b", "c d", "e", "w0 w1 w2 w3 w4 w5 w6", "w7 w8"}));
    EXPECT_DOUBLE_EQ(p[0].t, 0.0);
    EXPECT_DOUBLE_EQ(p[0].e, 0.9);
    EXPECT_TRUE(group_phrases({}).empty());
}

// No cue shorter than 5/6 s where the rules leave room: the word count
// yields to a join, a neighbour too long to join gives up words, and a
// lone word stays on screen into the pause after it.
TEST(EngineSteps, ShortCuesJoinANeighbourOrStayLonger) {
    auto spaced = [](double from, double step, int n, const std::string& tag) {
        std::vector<Word> out;
        for (int i = 0; i < n; ++i)
            out.push_back({from + i * step, from + i * step + step * 0.8, tag + std::to_string(i)});
        return out;
    };
    struct Case {
        const char* what;
        std::vector<Word> words;
        std::vector<std::string> texts;
    } cases[] = {
        // The review's "you eat", 3.14-3.54 s, after seven words.
        {"joins the phrase the word count cut it from",
         [&] {
             auto w = spaced(0.3, 0.4, 7, "w");
             w.push_back({3.14, 3.3, "you"});
             w.push_back({3.35, 3.54, "eat"});
             return w;
         }(),
         {"w0 w1 w2 w3 w4 w5 w6 you eat"}},
        {"takes words from a neighbour too long to join",
         [&] {
             auto w = spaced(0.0, 0.47, 7, "w");  // 0 to 3.2 s
             w.push_back({3.3, 3.45, "you"});
             w.push_back({3.5, 3.7, "eat"});
             return w;
         }(),
         {"w0 w1 w2 w3 w4 w5", "w6 you eat"}},
        {"a lone word stays short of no pause",
         {{1.0, 1.2, "yes"}, {5.0, 6.0, "then"}},
         {"yes", "then"}},
    };
    for (const auto& c : cases) {
        auto p = group_phrases(c.words);
        EXPECT_EQ(texts(p), c.texts) << c.what;
        for (size_t k = 0; k + 1 < p.size(); ++k)
            EXPECT_GE(p[k].e - p[k].t, 5.0 / 6.0 - 1e-9) << c.what << ": " << p[k].text;
    }
    // Next to a word too long to join: held up to it.
    auto apart = group_phrases({{1.0, 1.2, "yes"}, {1.7, 5.0, "long"}});
    ASSERT_EQ(apart.size(), 2u);
    EXPECT_DOUBLE_EQ(apart[0].e, 1.7) << "held up to the next cue, not into it";
    // The last word after a pause: held into the silence up to the end of
    // the recording, and never past it.
    const std::vector<Word> last = {{0.0, 1.5, "hello"}, {3.0, 3.2, "yes"}};
    EXPECT_DOUBLE_EQ(group_phrases(last, 10).back().e, 3.0 + 5.0 / 6.0);
    EXPECT_DOUBLE_EQ(group_phrases(last, 3.5).back().e, 3.5);
    EXPECT_DOUBLE_EQ(group_phrases(last).back().e, 3.0 + 5.0 / 6.0) << "length unknown";
}

TEST(EngineSteps, PhraseTextRoundTripsAndSkipsBadLines) {
    std::vector<Phrase> p = {{1.25, 2, "hello world"}, {3, 4.5, "tab\there"}};
    std::string text = phrases_text(p);
    EXPECT_EQ(text, "1.25\t2\thello world\n3\t4.5\ttab here\n");
    auto back = read_phrases(text + "x\t1\ty\n1\t2\n\r\n");
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].text, "tab here");
}

TEST(EngineSteps, SubRipAndFrames) {
    std::vector<Phrase> p = {{1.25, 2, "one"}, {3661.5, 3662, "two"}};
    EXPECT_EQ(srt_text(p),
              "1\n00:00:01,250 --> 00:00:02,000\none\n\n2\n01:01:01,500 --> 01:01:02,000\ntwo\n\n");
    EXPECT_EQ(frames_of({1.0, 1.01, "x"}, 25).frames, 1);
    EXPECT_EQ(frames_of({1.0, 2.0, "x"}, 25).frame, 25);
    EXPECT_EQ(frames_of({-1.0, 2.0, "x"}, 25).frame, 0);
    Json t = titles_json(p, 30, "Bold");
    EXPECT_EQ(t["template"], "Bold");
    EXPECT_EQ(t["fps"], 30.0);
    ASSERT_EQ(t["clips"].size(), 2u);
    EXPECT_EQ(t["clips"][0]["frame"], 38);
    EXPECT_EQ(t["clips"][0]["frames"], 22);
    EXPECT_EQ(t["clips"][0]["l1"], "one");
}

TEST(EngineSteps, WordsOfSkipsMalformedEntries) {
    Json j =
        Json::parse(R"({"words":[{"t":0,"e":1,"w":"a"},{"t":"x","e":1,"w":"b"},3,{"t":1,"e":2}]})");
    auto w = words_of(j);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].w, "a");
    EXPECT_TRUE(words_of(Json("x")).empty());
}

}  // namespace
}  // namespace cv::subs::engine
