#include "music/cut.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

#include "core/folders.h"
#include "core/text.h"
#include "platform/file_move.h"
#include "sfx/wav.h"

namespace cv::music {

namespace {

// A double to a frame count: negative gives 0, too large the largest.
uint64_t to_frames(double v) {
    if (!(v > 0)) return 0;
    if (v >= 1.8e19) return UINT64_MAX;
    return static_cast<uint64_t>(v);
}

uint64_t frame_at(double seconds, uint32_t rate) {
    return to_frames(std::round(seconds * static_cast<double>(rate)));
}

// 4 x round(x / 4) as a beat or bar count, with `floor_to` below `below`;
// a value past any track's beat count stays huge instead of wrapping.
uint64_t quad_count(double x, uint64_t below, uint64_t floor_to) {
    double v = 4.0 * std::round(x * 0.25);
    if (!(v >= static_cast<double>(below))) return floor_to;
    if (v >= 1e15) return uint64_t(1) << 50;
    return static_cast<uint64_t>(v);
}

struct Cut {
    uint64_t start = 0, end = 0, fade_in = 0, fade_out = 0, crossfade = 0, bars = 0;
    std::string name;
};

Result<Cut> loop_search(const media::DecodedAudio& audio, const FragmentAnalysis& a, double sec,
                        float maxr, const std::string& base) {
    const size_t n = a.beats();
    const uint64_t frames = audio.frames();
    const double bar = (a.times[n - 1] - a.times[0]) * 4.0 / static_cast<double>(n - 1);
    const uint64_t bars = quad_count(sec / bar, 5, 4);
    const uint64_t len = 4 * bars;
    const char* too_short = "трек короче нужной петли";
    if (a.downbeat + len + 8 > n) return fail(too_short);
    uint64_t best_m = a.downbeat;
    float best = 0;
    bool have = false;
    for (uint64_t m = a.downbeat; m + len + 8 <= n; m += 4) {
        const uint64_t o = m + len;
        float s1 = loop_window_similarity(a, o, m, 8).value_or(0.0f);
        float s2 = m >= 8 ? loop_window_similarity(a, o - 8, m - 8, 8).value_or(0.0f) : s1;
        float e = 0;
        for (uint64_t i = m; i < m + len; ++i) e += a.rms[i];
        e = e / static_cast<float>(len) / maxr;
        float jump = (std::fabs(a.rms[o] - a.rms[m]) + std::fabs(a.rms[o + 1] - a.rms[m + 1])) /
                     (2.0f * maxr);
        float score = 0.5f * s1 + 0.3f * s2 + 0.2f * e - 0.6f * jump - (m < 8 ? 0.05f : 0.0f);
        if (!have || score > best) {
            have = true;
            best = score;
            best_m = m;
        }
    }
    Cut c;
    c.start = snap_to_attack(
        audio, frame_at(a.times[std::min<uint64_t>(n - 1, best_m)], audio.sample_rate));
    if (a.on_grid) {
        c.end = c.start + to_frames(std::round(static_cast<double>(len) * a.beat_period *
                                               static_cast<double>(audio.sample_rate)));
    } else {
        c.end = snap_to_attack(
            audio, frame_at(a.times[std::min<uint64_t>(n - 1, best_m + len)], audio.sample_rate));
    }
    if (c.end + 1 >= frames || c.end <= c.start) return fail(too_short);
    c.crossfade = std::min<uint64_t>(
        frames - c.end, to_frames(std::trunc(a.beat_period * 0.5 * audio.sample_rate)));
    c.bars = bars;
    c.name = loop_file_name(base, bars);
    return c;
}

Result<Cut> best_search(const media::DecodedAudio& audio, const FragmentAnalysis& a, double sec,
                        float maxr, const std::string& base) {
    const size_t n = a.beats();
    const char* too_short = "трек короче нужного куска";
    if (n < 9) return fail(too_short);
    const double period = (a.times[n - 1] - a.times[0]) / static_cast<double>(n - 1);
    uint64_t len = quad_count(sec / period, 9, 8);
    len = std::min<uint64_t>(len, (n - 1) / 4 * 4);
    std::vector<uint64_t> starts;
    for (uint64_t s = a.downbeat; s + 4 < n; s += 4) starts.push_back(s);
    const size_t k_count = starts.size();
    std::vector<float> rep(k_count, 0.0f);
    for (size_t k = 0; k < k_count; ++k)
        for (size_t j = 0; j < k_count; ++j) {
            uint64_t gap = starts[j] > starts[k] ? starts[j] - starts[k] : starts[k] - starts[j];
            if (gap < 32) continue;
            if (auto v = loop_window_similarity(a, starts[k], starts[j], 4))
                rep[k] = std::max(rep[k], *v);
        }
    auto c_at = [&](uint64_t i) { return a.novelty[std::min<uint64_t>(i, n - 1)]; };
    const uint64_t quarters = len / 4;
    bool have = false;
    float best = 0;
    uint64_t best_s = 0;
    for (size_t k = 0; k < k_count; ++k) {
        const uint64_t s = starts[k];
        // The beat after the fragment must exist, so its end is a beat too.
        if (s + len > n - 1) break;
        float e = 0;
        for (uint64_t i = s; i < s + len; ++i) e += a.rms[i];
        e = e / static_cast<float>(len) / maxr;
        float r = 0;
        for (size_t i = k; i < std::min<size_t>(k + quarters, k_count); ++i) r += rep[i];
        r /= static_cast<float>(quarters);
        float v = std::min(
            1.0f, 0.25f * (c_at(s) + c_at(s + 1) + c_at(s + 2) + c_at(s + 3)) + a.novelty[s]);
        float score = 0.5f * e + 0.3f * r + 0.2f * v - (s < 8 ? 0.1f : 0.0f);
        if (!have || score > best) {
            have = true;
            best = score;
            best_s = s;
        }
    }
    if (!have) return fail(too_short);
    Cut c;
    const uint64_t frames = audio.frames();
    c.start = snap_to_attack(
        audio, frame_at(a.times[std::min<uint64_t>(n - 1, best_s)], audio.sample_rate));
    c.end = std::min(frames,
                     frame_at(a.times[std::min<uint64_t>(n - 1, best_s + len)], audio.sample_rate));
    if (c.end <= c.start) return fail(too_short);
    c.fade_in = to_frames(std::trunc(0.01 * audio.sample_rate));
    const double fade_s = sec >= 20 ? 1.5 : 0.6;
    c.fade_out = std::min((c.end - c.start) / 3, to_frames(std::trunc(fade_s * audio.sample_rate)));
    c.bars = len / 4;
    c.name = best_file_name(base, sec);
    return c;
}

std::string file_stem_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (last == ".." || last == ".") return {};
    size_t dot = last.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return last;
    return last.substr(0, dot);
}

}  // namespace

std::optional<float> loop_window_similarity(const FragmentAnalysis& a, size_t i, size_t j,
                                            size_t w) {
    const size_t n = a.beats();
    if (i + w > n || j + w > n || w == 0) return std::nullopt;
    float sum = 0;
    for (size_t k = 0; k < w; ++k) {
        const float* ci = a.chroma.data() + (i + k) * 12;
        const float* cj = a.chroma.data() + (j + k) * 12;
        float dot = 0;
        for (int c = 0; c < 12; ++c) dot += ci[c] * cj[c];
        const float* bi = a.bands.data() + (i + k) * 3;
        const float* bj = a.bands.data() + (j + k) * 3;
        float dist = std::fabs(bi[0] - bj[0]) + std::fabs(bi[1] - bj[1]) + std::fabs(bi[2] - bj[2]);
        sum += 0.7f * dot + 0.3f * std::exp(-dist / 3.0f);
    }
    return sum / static_cast<float>(w);
}

uint64_t snap_to_attack(const media::DecodedAudio& audio, uint64_t pos) {
    const auto rate = static_cast<int64_t>(audio.sample_rate);
    const auto frames = static_cast<int64_t>(audio.frames());
    const int64_t g = std::max<int64_t>(1, rate / 400);
    const int64_t f = rate * 45 / 1000;
    const auto p = static_cast<int64_t>(std::min<uint64_t>(pos, INT64_MAX / 4));
    const int64_t lo = std::max<int64_t>(0, p - f - 4 * g);
    const int64_t hi = std::min(std::max<int64_t>(0, frames - g), p + f);
    if (hi <= lo + 8 * g) return pos;
    const int64_t blocks = (hi - lo + g - 1) / g;
    const uint32_t ch = audio.channels;
    std::vector<float> peak(static_cast<size_t>(blocks), 0.0f);
    for (int64_t b = 0; b < blocks; ++b) {
        const int64_t from = lo + b * g, to = std::min(frames, lo + (b + 1) * g);
        float m = 0;
        for (int64_t fr = from; fr < to; ++fr)
            for (uint32_t c = 0; c < ch; ++c)
                m = std::max(m, std::fabs(audio.samples[static_cast<size_t>(fr) * ch + c]));
        peak[static_cast<size_t>(b)] = m;
    }
    float best_rise = 0;
    int64_t best = -1;
    for (int64_t b = 4; b < blocks; ++b) {
        const int64_t at = lo + b * g;
        const auto u = static_cast<size_t>(b);
        float before = std::max({0.0f, peak[u - 4], peak[u - 3], peak[u - 2], peak[u - 1]});
        float rise = peak[u] - before;
        if (std::llabs(at - p) <= f && rise > best_rise) {
            best_rise = rise;
            best = std::max<int64_t>(0, at - g);
        }
    }
    if (best >= 0 && best_rise > 0.02f) return static_cast<uint64_t>(best);
    return pos;
}

Status write_wav_fragment(const media::DecodedAudio& audio, uint64_t start, uint64_t end,
                          uint64_t fade_in, uint64_t fade_out, uint64_t crossfade,
                          const fs::path& path) {
    const uint64_t frames = audio.frames();
    const uint64_t xf = end >= frames ? 0 : std::min(crossfade, frames - end);
    if (xf == 0 || start >= end)
        return sfx::write_wav_file(audio, start, end, fade_in, fade_out, path);
    // The seam: the audio after the end fades out (cos) over the loop's own
    // start fading in (sin), so the last frame runs on into the first.
    media::DecodedAudio loop;
    loop.channels = audio.channels;
    loop.sample_rate = audio.sample_rate;
    loop.bits_per_sample = audio.bits_per_sample;
    loop.is_float = audio.is_float;
    const uint32_t ch = audio.channels;
    const uint64_t m = end - start;
    loop.samples.assign(audio.samples.begin() + static_cast<long>(start * ch),
                        audio.samples.begin() + static_cast<long>(end * ch));
    for (uint64_t l = 0; l < std::min(xf, m); ++l) {
        float theta =
            (static_cast<float>(l) / static_cast<float>(xf)) * std::numbers::pi_v<float> / 2.0f;
        float si = std::sin(theta), co = std::cos(theta);
        for (uint32_t c = 0; c < ch; ++c)
            loop.samples[l * ch + c] =
                audio.samples[(start + l) * ch + c] * si + audio.samples[(end + l) * ch + c] * co;
    }
    return sfx::write_wav_file(loop, 0, m, fade_in, fade_out, path);
}

std::string fragment_base_name(const std::optional<std::string>& title, const std::string& path) {
    std::string base = title && !is_blank(*title) ? *title : file_stem_of(path);
    for (char& c : base)
        if (c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
            c == '>' || c == '|')
            c = '_';
    return base;
}

std::string loop_file_name(const std::string& base, uint64_t bars) {
    uint64_t last = bars % 10;
    const char* word = (bars % 100 == 12 || last < 2 || last > 4) ? "тактов" : "такта";
    return base + " — петля " + std::to_string(bars) + " " + word + ".wav";
}

std::string best_file_name(const std::string& base, double sec) {
    double r = std::round(sec);
    long long whole = 0;
    if (std::isfinite(r)) whole = static_cast<long long>(std::clamp(r, -9.2e18, 9.2e18));
    return base + " — лучшее " + std::to_string(whole) + " с.wav";
}

std::string numbered_fragment_name(const std::string& name, uint64_t n) {
    if (n <= 1) return name;
    const std::string_view ext = ".wav";
    const std::string stem = name.ends_with(ext) ? name.substr(0, name.size() - ext.size()) : name;
    return stem + " (" + std::to_string(n) + ")" + std::string(ext);
}

Result<fs::path> write_fragment_file(const fs::path& folder, const std::string& name,
                                     const std::function<Status(const fs::path&)>& write) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Written aside under a name of its own, then moved to the first free
    // name: an earlier fragment of the same name stays.
    static std::atomic<uint64_t> serial{0};
    const fs::path part = folder / (".cut-" + std::to_string(::getpid()) + "-" +
                                    std::to_string(serial.fetch_add(1)) + ".wav");
    if (auto w = write(part); !w) return fail(w.error());
    for (uint64_t n = 1;; ++n) {
        const fs::path target = folder / numbered_fragment_name(name, n);
        auto moved = platform::move_file_no_replace(part, target);
        if (moved) return target;
        if (!moved.error().target_exists) {
            fs::remove(part, ec);
            return fail(moved.error().text);
        }
    }
}

Result<SegmentCut> cut_from_analysis(const media::DecodedAudio& audio, const FragmentAnalysis& a,
                                     const SegmentArgs& args, const fs::path& folder) {
    float maxr = 1e-9f;
    for (float r : a.rms) maxr = std::max(maxr, r);
    const std::string base = fragment_base_name(args.title, args.path);
    auto cut = args.mode == "loop" ? loop_search(audio, a, args.sec, maxr, base)
                                   : best_search(audio, a, args.sec, maxr, base);
    if (!cut) return fail(cut.error());
    auto out = write_fragment_file(folder, cut->name, [&](const fs::path& at) {
        return write_wav_fragment(audio, cut->start, cut->end, cut->fade_in, cut->fade_out,
                                  cut->crossfade, at);
    });
    if (!out) return fail(out.error());
    SegmentCut r;
    r.out = path_to_string(*out);
    r.start = static_cast<double>(cut->start) / audio.sample_rate;
    r.end = static_cast<double>(cut->end) / audio.sample_rate;
    r.bpm = std::round(10.0 * a.bpm) / 10.0;
    r.bars = cut->bars;
    return r;
}

Result<SegmentCut> cut_music_fragment(const SegmentArgs& args) {
    auto audio = media::decode_audio_samples(std::string(args.path), kSegmentMaxSamples);
    if (!audio) return fail(audio.error());
    auto analysis = fragment_analyze(*audio, args.bpm.value_or(0));
    if (!analysis) return fail(analysis.error());
    return cut_from_analysis(*audio, *analysis, args, fs::path(export_dir()) / kFragmentsFolder);
}

}  // namespace cv::music
