#pragma once
// The program's own subtitle engine, the parts without audio: words into
// phrases, phrases into the job, SubRip text, titles and clip lists. Pure
// functions over this program's JSON; the engine's main reads and writes
// the project folder around them.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace cv::subs::engine {

struct Word {
    double t = 0;  // start, seconds on the timeline (or in the media)
    double e = 0;  // end
    std::string w;
};

struct Phrase {
    double t = 0;
    double e = 0;
    std::string text;
};

// Words in time order into phrases: a new phrase after a pause of more
// than 0.7 s, past 7 words or past 3.5 s; then a phrase shorter than 5/6 s
// joins a neighbour within 0.7 s (or takes words from it) where the joined
// one stays within 3.5 s, and one still short stays on screen up to 5/6 s
// but never into the next, nor the last past `end` (the recording's
// length, seconds; 0 when unknown).
std::vector<Phrase> group_phrases(std::vector<Word> words, double end = 0);

// words.json's "words" (objects t, e, w); malformed entries are skipped.
std::vector<Word> words_of(const Json& words_json);
// resp.txt: one phrase per line, "t<TAB>e<TAB>text".
std::string phrases_text(const std::vector<Phrase>& phrases);
std::vector<Phrase> read_phrases(std::string_view text);

// SubRip text of the phrases ("1\n00:00:01,250 --> 00:00:02,000\ntext\n\n").
std::string srt_text(const std::vector<Phrase>& phrases);

// The frames of a phrase at `fps`: first frame and length (at least 1).
struct Frames {
    long long frame = 0;
    long long frames = 1;
};
Frames frames_of(const Phrase& p, double fps);

// titles.json: {fps, template, clips: one title per phrase}.
Json titles_json(const std::vector<Phrase>& phrases, double fps, const std::string& tpl);

}  // namespace cv::subs::engine
