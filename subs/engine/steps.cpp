#include "subs/engine/steps.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/text.h"

namespace cv::subs::engine {

namespace {

constexpr double kPause = 0.7;
constexpr size_t kMaxWords = 7;
constexpr double kMaxSeconds = 3.5;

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

std::vector<Phrase> group_phrases(std::vector<Word> words) {
    std::stable_sort(words.begin(), words.end(),
                     [](const Word& a, const Word& b) { return a.t < b.t; });
    std::vector<Phrase> out;
    size_t count = 0;
    for (const Word& w : words) {
        bool fresh = out.empty() || w.t - out.back().e > kPause || count >= kMaxWords ||
                     w.e - out.back().t > kMaxSeconds;
        if (fresh) {
            out.push_back({w.t, w.e, w.w});
            count = 1;
        } else {
            out.back().e = std::max(out.back().e, w.e);
            out.back().text += " " + w.w;
            ++count;
        }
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
