#include "music/analysis.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>

#include "core/memory.h"
#include "music/dsp.h"
#include "platform/parallel.h"

namespace cv::music {

namespace {

constexpr size_t kFrame = 2048;
constexpr size_t kHop = 512;
constexpr size_t kBins = kFrame / 2;
constexpr size_t kMinAnalysis = 16384;
constexpr size_t kMinBeats = 16;

// The envelope at a real position, linearly between frames; 0 past the end.
double env_at(const std::vector<double>& env, double t) {
    double fl = std::floor(t);
    if (fl < 0) return 0;
    auto i = static_cast<size_t>(fl);
    if (i + 1 > env.size() - 1) return 0;
    double f = t - fl;
    return (1 - f) * env[i] + f * env[i + 1];
}

double grid_sum(const std::vector<double>& env, double period, double phase) {
    const double last = static_cast<double>(env.size() - 1);
    double sum = 0;
    for (double t = phase; t < last; t += period) sum += env_at(env, t);
    return sum;
}

}  // namespace

std::vector<double> normalize_onset_envelope(double fps, std::span<const float> x) {
    const size_t n = x.size();
    std::vector<double> e(n, 0.0);
    if (n == 0) return e;
    const auto h = static_cast<size_t>(std::floor(fps * 0.25));
    // Running sum over [lo, hi]: values enter on the right, leave on the left.
    double sum = 0;
    size_t lo = 0, hi = 0;  // hi is one past the window
    for (size_t j = 0; j < n; ++j) {
        size_t want_lo = j > h ? j - h : 0;
        size_t want_hi = std::min(n - 1, j + h) + 1;
        while (hi < want_hi) sum += x[hi++];
        while (lo < want_lo) sum -= x[lo++];
        double count = static_cast<double>(std::max<size_t>(hi - lo, 1));
        e[j] = std::max(0.0, static_cast<double>(x[j]) - sum / count);
    }
    double sq = 0;
    for (double v : e) sq += v * v;
    double scale = std::max(std::sqrt(sq / static_cast<double>(n)), 1e-9);
    for (double& v : e) v /= scale;
    return e;
}

Result<FragmentAnalysis> fragment_analyze(const media::DecodedAudio& audio, double bpm_hint) {
    // 1-2. Mono at about 22 kHz by averaging channels and d frames.
    const uint32_t rate = audio.sample_rate;
    uint64_t d = static_cast<uint64_t>(std::round(static_cast<double>(rate) / 22050.0));
    if (d == 0) d = 1;
    const uint64_t ch = std::max<uint32_t>(audio.channels, 1);
    const uint64_t n = audio.samples.size() / ch / d;
    if (n < kMinAnalysis) return fail("трек слишком короткий");
    const uint64_t group = d * ch;
    // Left unfilled here: the threads below fill their own runs of it.
    auto mono_buf = std::make_unique_for_overwrite<float[]>(n);
    float* mono = mono_buf.get();
    advise_huge_pages(mono, n * sizeof(float));
    auto fill_mono = [&](uint64_t first, uint64_t last) {
        for (uint64_t i = first; i < last; ++i) {
            const float* s = audio.samples.data() + i * group;
            float sum = 0;
            for (uint64_t k = 0; k < group; ++k) sum += s[k];
            mono[i] = sum / static_cast<float>(group);
        }
    };
    platform::in_parallel(n, 1 << 16, fill_mono);
    const double sr = static_cast<double>(rate) / static_cast<double>(d);
    const double fps = sr / static_cast<double>(kHop);
    const double per_minute = 60.0 * fps;
    // The shortest tempo lag must be a whole frame or more.
    if (std::floor(per_minute / 200.0) < 1) return fail("частота дискретизации слишком низкая");

    // 3-5. Window, frame count, the bins' pitch classes.
    std::vector<float> window(kFrame);
    for (size_t j = 0; j < kFrame; ++j)
        window[j] = 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> *
                                           static_cast<float>(j) / static_cast<float>(kFrame));
    const size_t frames = (n - kFrame) / kHop + 1;
    std::vector<int> pitch_class(kBins, -1);
    std::vector<int> band_of(kBins, 0);
    std::vector<bool> low_bin(kBins, false);
    for (size_t k = 0; k < kBins; ++k) {
        double f = static_cast<double>(k) * sr / static_cast<double>(kFrame);
        if (f >= 60 && f <= 4000) {
            long m = std::lround(12.0 * std::log2(f / 440.0) + 69.0);
            pitch_class[k] = static_cast<int>(((m % 12) + 12) % 12);
        }
        band_of[k] = f < 200 ? 0 : (f < 2000 ? 1 : 2);
        low_bin[k] = f < 150;
    }

    // 6. Frame features, in runs of frames on up to four threads: each run
    // starts from the log magnitudes of the frame before it, so the result is
    // the same as one pass from the first frame.
    auto fft = ForwardFft::make(static_cast<int>(kFrame));
    if (!fft) return fail(fft.error());
    std::vector<float> frame_rms(frames, 0.0f), flux(frames, 0.0f), low_flux(frames, 0.0f);
    std::vector<float> chroma_acc(frames * 12, 0.0f), band_acc(frames * 3, 0.0f);
    std::atomic<bool> no_memory{false};
    auto run_frames = [&](size_t first, size_t last) {
        FftBuffers buf(static_cast<int>(kFrame));
        if (!buf.in || !buf.out) {
            no_memory = true;
            return;
        }
        std::vector<float> prev(kBins, 0.0f), power(kBins, 0.0f), level(kBins, 0.0f);
        auto spectrum = [&](size_t i) {
            const float* x = mono + i * kHop;
            float sq = 0;
            for (size_t j = 0; j < kFrame; ++j) {
                buf.in[j] = window[j] * x[j];
                sq += x[j] * x[j];
            }
            fft->run(buf);
            return sq;
        };
        if (first > 0) {
            spectrum(first - 1);
            for (size_t k = 1; k < kBins; ++k) {
                const float re = buf.out[k].real(), im = buf.out[k].imag();
                prev[k] = std::log(100.0f * std::sqrt(re * re + im * im) + 1.0f);
            }
        }
        for (size_t i = first; i < last; ++i) {
            float sq = spectrum(i);
            frame_rms[i] = std::sqrt(sq / static_cast<float>(kFrame));
            float fl = 0, lf = 0;
            float* cacc = chroma_acc.data() + i * 12;
            float* bacc = band_acc.data() + i * 3;
            // Magnitudes, then their logs, then the rises: three plain loops.
            for (size_t k = 1; k < kBins; ++k) {
                const float re = buf.out[k].real(), im = buf.out[k].imag();
                power[k] = re * re + im * im;
            }
            for (size_t k = 1; k < kBins; ++k)
                level[k] = std::log(100.0f * std::sqrt(power[k]) + 1.0f);
            for (size_t k = 1; k < kBins; ++k) {
                float rise = level[k] - prev[k];
                if (rise > 0) {
                    fl += rise;
                    if (low_bin[k]) lf += rise;
                }
                prev[k] = level[k];
                if (pitch_class[k] >= 0) cacc[pitch_class[k]] += power[k];
                bacc[band_of[k]] += power[k];
            }
            flux[i] = fl;
            low_flux[i] = lf;
        }
    };
    platform::in_parallel(frames, 256, run_frames);
    if (no_memory) return fail("нет памяти для анализа");

    // 7. Onset envelopes.
    const std::vector<double> env = normalize_onset_envelope(fps, flux);
    const std::vector<double> low_env = normalize_onset_envelope(fps, low_flux);

    // 8. Tempo by autocorrelation with a prior (or the hint).
    const auto lag_a = static_cast<size_t>(std::floor(per_minute / 200.0));
    const auto lag_b = static_cast<size_t>(std::ceil(per_minute / 55.0));
    std::vector<double> ac(lag_b + 2, 0.0);
    for (size_t lag = lag_a; lag <= lag_b + 1; ++lag) {
        if (lag > frames - 1) break;
        double s = 0;
        for (size_t j = 0; j + lag < frames; ++j) s += env[j] * env[j + lag];
        ac[lag] = s / static_cast<double>(frames - lag);
    }
    const bool hinted = bpm_hint >= 50 && bpm_hint <= 220;
    size_t best_lag = lag_a;
    double best_score = -DBL_MAX;
    for (size_t lag = lag_a; lag <= lag_b; ++lag) {
        double bpm = per_minute / static_cast<double>(lag);
        double w = 0;
        if (hinted) {
            w = std::fabs(bpm / bpm_hint - 1.0) < 0.05 ? 1.0 : 0.0;
        } else {
            double oct = std::log2(bpm / 120.0) / 0.9;
            w = std::exp(-0.5 * oct * oct);
        }
        double score = w * ac[lag];
        if (score > best_score) {
            best_score = score;
            best_lag = lag;
        }
    }

    // 9. Sub-frame period.
    const double p = best_lag >= 1 && best_lag - 1 >= lag_a ? ac[best_lag - 1] : 0.0;
    const double q = ac[best_lag];
    const double s = ac[best_lag + 1];
    double delta = 0;
    if (std::fabs(p - 2 * q + s) > 1e-12)
        delta = std::clamp(0.5 * (p - s) / (p - 2 * q + s), -0.5, 0.5);
    const double t0 = static_cast<double>(best_lag) + delta;
    const auto reach = static_cast<long>(std::round(t0));

    // 10. Smoothed envelope.
    std::vector<double> kernel(static_cast<size_t>(2 * reach + 1));
    for (long k = -reach; k <= reach; ++k) {
        double z = 32.0 * static_cast<double>(k) / t0;
        kernel[static_cast<size_t>(k + reach)] = std::exp(-0.5 * z * z);
    }
    const auto nf = static_cast<long>(frames);
    std::vector<double> sm(frames, 0.0);
    for (long j = 0; j < nf; ++j) {
        double v = 0;
        for (long k = -reach; k <= reach; ++k) {
            long at = j + k;
            if (at < 0 || at >= nf) continue;
            v += env[static_cast<size_t>(at)] * kernel[static_cast<size_t>(k + reach)];
        }
        sm[static_cast<size_t>(j)] = v;
    }

    // 11. Beat tracking by dynamic programming.
    const auto gmax = static_cast<long>(std::round(2 * t0));
    const auto gmin = static_cast<long>(std::round(t0 / 2));
    std::vector<double> penalty(static_cast<size_t>(std::max(gmax, 0L) + 1), 0.0);
    for (long g = 0; g <= gmax; ++g) {
        double l = std::log(static_cast<double>(g) / t0);
        penalty[static_cast<size_t>(g)] = 100.0 * l * l;
    }
    std::vector<double> cum(frames, 0.0);
    std::vector<long> back(frames, -1);
    for (long j = 0; j < nf; ++j) {
        double best = -DBL_MAX;
        long from = -1;
        for (long pr = std::max(0L, j - gmax); pr <= j - gmin; ++pr) {
            double v = cum[static_cast<size_t>(pr)] - penalty[static_cast<size_t>(j - pr)];
            if (v > best) {
                best = v;
                from = pr;
            }
        }
        back[static_cast<size_t>(j)] = from;
        cum[static_cast<size_t>(j)] = sm[static_cast<size_t>(j)] + (from >= 0 ? best : 0.0);
    }
    long last = nf - 1;
    {
        long lo = std::max(0L, nf - static_cast<long>(std::trunc(2 * t0)));
        double best = -DBL_MAX;
        for (long j = lo; j < nf; ++j)
            if (cum[static_cast<size_t>(j)] >= best) {
                best = cum[static_cast<size_t>(j)];
                last = j;
            }
    }
    std::vector<long> tracked;
    for (long j = last; j >= 0; j = back[static_cast<size_t>(j)]) tracked.push_back(j);
    std::reverse(tracked.begin(), tracked.end());
    if (tracked.size() < kMinBeats) return fail("не нашёл ритм");

    // 12. A regular grid where the tracked beats sit on one.
    // Each period's best phase on its own thread; the periods are then
    // compared in order, so the earliest of equal sums still wins.
    struct Best {
        double sum = -DBL_MAX, period = 0, phase = 0;
        bool found = false;
    };
    auto search = [&](int count, double from, double span, double base, double step) {
        std::vector<Best> per(static_cast<size_t>(count));
        platform::in_parallel(static_cast<uint64_t>(count), 8, [&](uint64_t first, uint64_t last) {
            for (uint64_t c = first; c < last; ++c) {
                Best& b = per[c];
                b.period = (from + static_cast<double>(c) * span / (count - 1)) * base;
                for (double phase = 0; phase < b.period; phase += step) {
                    double v = grid_sum(env, b.period, phase);
                    if (v > b.sum) {
                        b = Best{v, b.period, phase, true};
                    }
                }
            }
        });
        Best best;
        for (const Best& b : per)
            if (b.found && b.sum > best.sum) best = b;
        return best;
    };
    const Best coarse = search(61, 0.988, 0.024, t0, 0.5);
    const double tc = coarse.found ? coarse.period : t0;
    const Best fine = search(25, 0.9994, 0.0012, tc, 0.1);
    const double tf = fine.found ? fine.period : tc;
    const double phi = fine.found ? fine.phase : 0;
    std::vector<double> dev;
    dev.reserve(tracked.size());
    for (long b : tracked) {
        double x = std::fmod(static_cast<double>(b) - phi, tf);
        if (x < 0) x += std::fabs(tf);
        dev.push_back(std::min(x, tf - x));
    }
    std::nth_element(dev.begin(), dev.begin() + static_cast<long>(dev.size() / 2), dev.end());
    const bool on_grid = dev[dev.size() / 2] < 1.5;
    std::vector<double> pos;
    if (on_grid) {
        const double end = static_cast<double>(frames - 1);
        for (double t = phi; t < end; t += tf) pos.push_back(t);
    } else {
        for (long b : tracked) pos.push_back(static_cast<double>(b));
    }

    // 13-15. Beat times and per-beat features.
    FragmentAnalysis out;
    out.on_grid = on_grid;
    const size_t nb = pos.size();
    if (nb < 2) return fail("не нашёл ритм");
    std::vector<size_t> idx(nb);
    out.times.resize(nb);
    for (size_t i = 0; i < nb; ++i) {
        idx[i] = static_cast<size_t>(std::round(pos[i]));
        out.times[i] = (512.0 * pos[i] + 1024.0) / sr;
    }
    out.chroma.assign(nb * 12, 0.0f);
    out.bands.assign(nb * 3, 0.0f);
    out.rms.assign(nb, 0.0f);
    out.novelty.assign(nb, 0.0f);
    for (size_t i = 0; i < nb; ++i) {
        size_t s0 = idx[i];
        size_t e0 = i + 1 < nb ? idx[i + 1]
                               : std::min<size_t>(frames, s0 + static_cast<size_t>(std::trunc(t0)));
        e0 = std::max(e0, s0 + 1);
        e0 = std::min(e0, frames);
        const auto len = static_cast<float>(e0 - s0);
        double c[12] = {}, b[3] = {}, r = 0;
        for (size_t f = s0; f < e0; ++f) {
            for (int k = 0; k < 12; ++k) c[k] += chroma_acc[f * 12 + k];
            for (int k = 0; k < 3; ++k) b[k] += band_acc[f * 3 + k];
            r += frame_rms[f];
        }
        double norm = 0;
        for (double v : c) norm += v * v;
        norm = std::max(std::sqrt(norm), 1e-12);
        for (int k = 0; k < 12; ++k) out.chroma[i * 12 + k] = static_cast<float>(c[k] / norm);
        for (int k = 0; k < 3; ++k)
            out.bands[i * 3 + k] = static_cast<float>(std::log(b[k] / len + 1e-9));
        out.rms[i] = static_cast<float>(r / len);
    }
    for (size_t i = 0; i < nb; ++i) {
        if (i == 0) {
            out.novelty[i] = 1.0f;
            continue;
        }
        float dot = 0;
        for (int k = 0; k < 12; ++k) dot += out.chroma[i * 12 + k] * out.chroma[(i - 1) * 12 + k];
        out.novelty[i] = std::max(0.0f, 1.0f - dot);
    }

    // 16. Downbeat phase: the highest phase wins ties.
    double best_phase = -DBL_MAX;
    for (uint32_t ph = 0; ph < 4; ++ph) {
        double score = 0;
        for (size_t i = ph; i < nb; i += 4)
            score += 2.0 * out.novelty[i] + low_env[std::min(idx[i], frames - 1)];
        if (score >= best_phase) {
            best_phase = score;
            out.downbeat = ph;
        }
    }

    // 17. Period and tempo.
    if (on_grid)
        out.beat_period = tf * 512.0 / sr;
    else
        out.beat_period = (out.times.back() - out.times.front()) / static_cast<double>(nb - 1);
    out.bpm = 60.0 / std::max(out.beat_period, 1e-6);
    return out;
}

}  // namespace cv::music
