#include "subs/engine/steps.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/text.h"

namespace cv::subs::engine {

namespace {

constexpr double kPause = 0.7;
constexpr size_t kMaxWords = 7;
constexpr double kMaxSeconds = 3.5;
// The shortest cue a viewer can read: 5/6 s (20 frames at 24 fps), the
// minimum the usual subtitling guides hold to; a shorter cue flashes by.
constexpr double kMinCue = 5.0 / 6.0;

// Words [b, e) of the sorted list: one cue.
struct Run {
    size_t b = 0, e = 0;
};

double run_start(const std::vector<Word>& w, Run r) {
    return w[r.b].t;
}

double run_end(const std::vector<Word>& w, Run r) {
    double e = w[r.b].e;
    for (size_t i = r.b; i < r.e; ++i) e = std::max(e, w[i].e);
    return e;
}

double run_length(const std::vector<Word>& w, Run r) {
    return run_end(w, r) - run_start(w, r);
}

// A cue shorter than kMinCue joins a neighbour it is not parted from by a
// pause, while the joined cue stays within kMaxSeconds (the word count
// yields: it only keeps cues short); failing that it takes the nearest
// words of that neighbour, as long as the neighbour stays readable.
void join_short_runs(const std::vector<Word>& w, std::vector<Run>& runs) {
    for (size_t i = 0; i < runs.size();) {
        if (run_length(w, runs[i]) >= kMinCue) {
            ++i;
            continue;
        }
        const double inf = std::numeric_limits<double>::infinity();
        double gap_prev = i > 0 ? run_start(w, runs[i]) - run_end(w, runs[i - 1]) : inf;
        double gap_next =
            i + 1 < runs.size() ? run_start(w, runs[i + 1]) - run_end(w, runs[i]) : inf;
        std::vector<size_t> sides;  // neighbours, the nearer first
        if (gap_prev <= kPause) sides.push_back(i - 1);
        if (gap_next <= kPause)
            sides.insert(gap_next < gap_prev ? sides.begin() : sides.end(), i + 1);
        bool joined = false;
        for (size_t n : sides) {
            Run both{std::min(runs[i].b, runs[n].b), std::max(runs[i].e, runs[n].e)};
            if (run_length(w, both) <= kMaxSeconds) {
                size_t first = std::min(i, n);
                runs[first] = both;
                runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(first + 1));
                i = first;  // the joined cue is looked at again
                joined = true;
                break;
            }
        }
        if (joined) continue;
        for (size_t n : sides) {
            Run& me = runs[i];
            Run& other = runs[n];
            while (run_length(w, me) < kMinCue && other.e - other.b > 1) {
                Run me2 = me, other2 = other;
                if (n < i) {
                    --me2.b;
                    --other2.e;
                } else {
                    ++me2.e;
                    ++other2.b;
                }
                if (run_length(w, other2) < kMinCue || run_length(w, me2) > kMaxSeconds) break;
                me = me2;
                other = other2;
            }
            if (run_length(w, me) >= kMinCue) break;
        }
        ++i;
    }
}

std::string srt_time(double s) {
    if (!(s > 0)) s = 0;
    long long ms = std::llround(s * 1000);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld,%03lld", ms / 3600000, ms / 60000 % 60,
                  ms / 1000 % 60, ms % 1000);
    return buf;
}

std::optional<double> number(std::string_view s) {
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string plain(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

}  // namespace

std::vector<Phrase> group_phrases(std::vector<Word> words, double end) {
    std::stable_sort(words.begin(), words.end(),
                     [](const Word& a, const Word& b) { return a.t < b.t; });
    std::vector<Run> runs;
    for (size_t i = 0; i < words.size(); ++i) {
        const Word& w = words[i];
        bool fresh = runs.empty() || w.t - run_end(words, runs.back()) > kPause ||
                     i - runs.back().b >= kMaxWords ||
                     w.e - run_start(words, runs.back()) > kMaxSeconds;
        if (fresh)
            runs.push_back({i, i + 1});
        else
            runs.back().e = i + 1;
    }
    join_short_runs(words, runs);
    std::vector<Phrase> out;
    for (Run r : runs) {
        Phrase p{run_start(words, r), run_end(words, r), words[r.b].w};
        for (size_t i = r.b + 1; i < r.e; ++i) p.text += " " + words[i].w;
        out.push_back(std::move(p));
    }
    // A cue still too short (a lone word between pauses) stays on screen
    // into the silence after it, up to the minimum or the next cue; the
    // last one up to the recording's end, when that is known.
    for (size_t k = 0; k < out.size(); ++k) {
        if (out[k].e - out[k].t >= kMinCue) continue;
        const double room = k + 1 < out.size() ? out[k + 1].t : end > 0 ? end : out[k].t + kMinCue;
        out[k].e = std::max(out[k].e, std::min(out[k].t + kMinCue, room));
    }
    return out;
}

std::vector<Word> words_of(const Json& words_json) {
    std::vector<Word> out;
    if (!words_json.is_object()) return out;
    auto it = words_json.find("words");
    if (it == words_json.end() || !it->is_array()) return out;
    for (const Json& w : *it) {
        if (!w.is_object()) continue;
        auto t = w.find("t"), e = w.find("e"), text = w.find("w");
        if (t == w.end() || e == w.end() || text == w.end() || !t->is_number() || !e->is_number() ||
            !text->is_string())
            continue;
        out.push_back({t->get<double>(), e->get<double>(), text->get<std::string>()});
    }
    return out;
}

std::string phrases_text(const std::vector<Phrase>& phrases) {
    std::string out;
    for (const auto& p : phrases) {
        std::string text = p.text;
        std::replace_if(
            text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n'; }, ' ');
        out += plain(p.t) + "\t" + plain(p.e) + "\t" + text + "\n";
    }
    return out;
}

std::vector<Phrase> read_phrases(std::string_view text) {
    std::vector<Phrase> out;
    std::vector<std::string_view> f;
    for_each_line(text, [&](std::string_view line) {
        split_view(line, '\t', f);
        if (f.size() < 3) return;
        auto t = number(f[0]), e = number(f[1]);
        if (!t || !e || f[2].empty()) return;
        out.push_back({*t, *e, std::string(f[2])});
    });
    return out;
}

std::string srt_text(const std::vector<Phrase>& phrases) {
    std::string out;
    int n = 0;
    for (const auto& p : phrases) {
        out += std::to_string(++n) + "\n" + srt_time(p.t) + " --> " + srt_time(p.e) + "\n" +
               p.text + "\n\n";
    }
    return out;
}

Frames frames_of(const Phrase& p, double fps) {
    if (!(fps > 0)) fps = 25;
    long long first = std::max(0LL, std::llround(p.t * fps));
    long long last = std::llround(p.e * fps);
    return {first, std::max(1LL, last - first)};
}

Json titles_json(const std::vector<Phrase>& phrases, double fps, const std::string& tpl) {
    Json clips = Json::array();
    for (const auto& p : phrases) {
        Frames f = frames_of(p, fps);
        Json c = Json::object();
        c["frame"] = f.frame;
        c["frames"] = f.frames;
        c["d_l1"] = 0;
        c["d_acc"] = 0;
        c["d_l3"] = 0;
        c["l1_size"] = 60;
        c["acc_size"] = 80;
        c["color"] = Json::array({1, 1, 1});
        c["l1"] = p.text;
        c["acc"] = "";
        c["l3"] = "";
        clips.push_back(std::move(c));
    }
    Json out = Json::object();
    out["fps"] = fps;
    out["template"] = tpl;
    out["clips"] = std::move(clips);
    return out;
}

}  // namespace cv::subs::engine
