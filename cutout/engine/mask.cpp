#include "cutout/engine/mask.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "platform/parallel.h"

namespace cv::cutout::engine {

namespace {

// For each output index along one side: the two source indices and the
// second's weight, pixel centres aligned.
struct Axis {
    std::vector<int> lo, hi;
    std::vector<float> t;
};

Axis sample_axis(int out_size, int in_size) {
    Axis a{std::vector<int>(size_t(out_size)), std::vector<int>(size_t(out_size)),
           std::vector<float>(size_t(out_size))};
    const double scale = double(in_size) / out_size;
    for (int i = 0; i < out_size; ++i) {
        double s = std::max(0.0, (i + 0.5) * scale - 0.5);
        int lo = std::min(int(std::floor(s)), in_size - 1);
        a.lo[size_t(i)] = lo;
        a.hi[size_t(i)] = std::min(lo + 1, in_size - 1);
        a.t[size_t(i)] = float(s - lo);
    }
    return a;
}

constexpr uint8_t kClearAlpha = 16;

// The least share of a whole-picture pass worth a thread of its own.
constexpr uint64_t kRowsApart = 64;
constexpr uint64_t kValuesApart = 1 << 16;

int dist_sq(const uint8_t* p, const BackgroundModel& m) {
    int dr = int(p[0]) - m.r, dg = int(p[1]) - m.g, db = int(p[2]) - m.b;
    return dr * dr + dg * dg + db * db;
}

template <class F>
void for_each_border(int w, int h, int ring, F&& fn) {
    ring = std::min({ring, w, h});
    for (int y = 0; y < h; ++y) {
        bool edge_row = y < ring || y >= h - ring;
        for (int x = 0; x < w; ++x) {
            if (!edge_row && x == ring) x = std::max(ring, w - ring);
            if (x >= w) break;
            fn(x, y);
        }
    }
}

int median_of(const std::array<uint32_t, 256>& hist, uint64_t count) {
    uint64_t half = (count + 1) / 2, seen = 0;
    for (int v = 0; v < 256; ++v) {
        seen += hist[v];
        if (seen >= half) return v;
    }
    return 255;
}

// Square min (erode) or max (dilate) filter of radius r, rows then columns.
void filter(std::vector<uint8_t>& m, int w, int h, int r, bool dilate) {
    std::vector<uint8_t> tmp(m.size());
    auto pick = [dilate](uint8_t a, uint8_t b) { return dilate ? std::max(a, b) : std::min(a, b); };
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = &m[size_t(y) * w];
        uint8_t* out = &tmp[size_t(y) * w];
        for (int x = 0; x < w; ++x) {
            uint8_t v = row[x];
            for (int k = std::max(0, x - r); k <= std::min(w - 1, x + r); ++k) v = pick(v, row[k]);
            out[x] = v;
        }
    }
    for (int y = 0; y < h; ++y) {
        uint8_t* out = &m[size_t(y) * w];
        for (int x = 0; x < w; ++x) {
            uint8_t v = tmp[size_t(y) * w + x];
            for (int k = std::max(0, y - r); k <= std::min(h - 1, y + r); ++k)
                v = pick(v, tmp[size_t(k) * w + x]);
            out[x] = v;
        }
    }
}

}  // namespace

BackgroundModel border_model(const uint8_t* rgba, int w, int h) {
    std::array<std::array<uint32_t, 256>, 3> hist{};
    uint64_t count = 0;
    for_each_border(w, h, 2, [&](int x, int y) {
        const uint8_t* p = rgba + (size_t(y) * w + x) * 4;
        if (p[3] < kClearAlpha) return;
        for (int c = 0; c < 3; ++c) ++hist[c][p[c]];
        ++count;
    });
    BackgroundModel m;
    if (count == 0) {
        m.threshold_sq = 0;
        return m;
    }
    m.r = static_cast<uint8_t>(median_of(hist[0], count));
    m.g = static_cast<uint8_t>(median_of(hist[1], count));
    m.b = static_cast<uint8_t>(median_of(hist[2], count));
    // The border's own spread (its 90th percentile distance) widens the
    // threshold for noisy or slightly shaded backgrounds.
    std::vector<int> d;
    d.reserve(count);
    for_each_border(w, h, 2, [&](int x, int y) {
        const uint8_t* p = rgba + (size_t(y) * w + x) * 4;
        if (p[3] >= kClearAlpha) d.push_back(dist_sq(p, m));
    });
    auto nth = d.begin() + static_cast<long>(d.size() * 9 / 10);
    std::nth_element(d.begin(), nth, d.end());
    double spread = std::sqrt(double(*nth));
    double t = std::clamp(2.0 * spread + 20.0, 24.0, 100.0);
    m.threshold_sq = static_cast<int>(t * t);
    return m;
}

MaskResult cut_mask(const uint8_t* rgba, int w, int h) {
    MaskResult out;
    const size_t n = size_t(w) * size_t(h);
    out.mask.assign(n, 255);
    if (n == 0) return out;
    const BackgroundModel model = border_model(rgba, w, h);
    auto like_background = [&](size_t i) {
        const uint8_t* p = rgba + i * 4;
        return p[3] < kClearAlpha || dist_sq(p, model) <= model.threshold_sq;
    };
    // Flood fill from every edge pixel that looks like the background.
    std::vector<uint32_t> queue;
    queue.reserve(n / 4);
    auto visit = [&](size_t i) {
        if (out.mask[i] == 0 || !like_background(i)) return;
        out.mask[i] = 0;
        queue.push_back(static_cast<uint32_t>(i));
    };
    for_each_border(w, h, 1, [&](int x, int y) { visit(size_t(y) * w + x); });
    for (size_t head = 0; head < queue.size(); ++head) {
        const uint32_t i = queue[head];
        const int x = int(i % uint32_t(w)), y = int(i / uint32_t(w));
        if (x > 0) visit(i - 1);
        if (x + 1 < w) visit(i + 1);
        if (y > 0) visit(i - size_t(w));
        if (y + 1 < h) visit(i + size_t(w));
    }
    // Clear pixels are never subject, wherever they lie.
    for (size_t i = 0; i < n; ++i)
        if (rgba[i * 4 + 3] < kClearAlpha) out.mask[i] = 0;

    // Opening drops specks the fill left, closing fills notches in the edge.
    const int r = std::max(1, std::min(w, h) / 500);
    filter(out.mask, w, h, r, false);
    filter(out.mask, w, h, r, true);
    filter(out.mask, w, h, r, true);
    filter(out.mask, w, h, r, false);

    out.box = mask_box(out.mask, w, h);
    return out;
}

bool scattered_subject(const std::vector<uint8_t>& mask, int w, int h) {
    const size_t n = size_t(w) * size_t(h);
    if (n == 0 || mask.size() != n) return false;
    // A piece below half a per cent of the picture (and 64 pixels) is a
    // speck: nothing a cut-out is made for is that small.
    const size_t speck = std::max<size_t>(64, n / 200);
    std::vector<uint8_t> seen(n, 0);
    std::vector<uint32_t> queue;
    size_t subject = 0, in_specks = 0;
    // Which cells of an 8x8 grid over the picture hold specks.
    constexpr size_t kGrid = 8;
    std::vector<uint8_t> cells(kGrid * kGrid, 0);
    for (size_t start = 0; start < n; ++start) {
        if (seen[start] || mask[start] <= 127) continue;
        queue.clear();
        queue.push_back(static_cast<uint32_t>(start));
        seen[start] = 1;
        for (size_t head = 0; head < queue.size(); ++head) {
            const uint32_t i = queue[head];
            const int x = int(i % uint32_t(w)), y = int(i / uint32_t(w));
            auto visit = [&](size_t j) {
                if (seen[j] || mask[j] <= 127) return;
                seen[j] = 1;
                queue.push_back(static_cast<uint32_t>(j));
            };
            if (x > 0) visit(i - 1);
            if (x + 1 < w) visit(i + 1);
            if (y > 0) visit(i - size_t(w));
            if (y + 1 < h) visit(i + size_t(w));
        }
        subject += queue.size();
        if (queue.size() >= speck) continue;
        in_specks += queue.size();
        for (uint32_t i : queue)
            cells[size_t(i / uint32_t(w)) * kGrid / size_t(h) * kGrid +
                  size_t(i % uint32_t(w)) * kGrid / size_t(w)] = 1;
    }
    // Small things on a plain ground (letters, products on a table, a few
    // stars) keep to their part of the picture; what a busy background leaves
    // is strewn all over it.
    const auto strewn = std::count(cells.begin(), cells.end(), uint8_t(1));
    return subject > 0 && in_specks * 2 >= subject && strewn * 4 >= long(cells.size()) * 3;
}

Box mask_box(const std::vector<uint8_t>& mask, int w, int h) {
    auto subject = [](uint8_t v) { return v > 127; };
    int left = w, top = h, right = -1, bottom = -1;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = &mask[size_t(y) * w];
        const uint8_t* first = std::find_if(row, row + w, subject);
        if (first == row + w) continue;
        const uint8_t* last = row + w;
        while (!subject(last[-1])) --last;
        left = std::min(left, int(first - row));
        right = std::max(right, int(last - row));
        top = std::min(top, y);
        bottom = y + 1;
    }
    if (right < 0) return Box{};
    return Box{left, top, right, bottom};
}

std::vector<float> model_input(const uint8_t* rgba, int w, int h, int tw, int th) {
    const size_t plane = size_t(tw) * size_t(th);
    std::vector<float> out(3 * plane);
    if (w <= 0 || h <= 0 || tw <= 0 || th <= 0) return out;
    const Axis xs = sample_axis(tw, w), ys = sample_axis(th, h);
    static constexpr double kMean[3] = {0.485, 0.456, 0.406};
    static constexpr double kDeviation[3] = {0.229, 0.224, 0.225};
    const size_t stride = size_t(w) * 4;
    platform::in_parallel(uint64_t(th), kRowsApart, [&](uint64_t first, uint64_t last) {
        for (size_t y = first; y < last; ++y) {
            const uint8_t* r0 = rgba + size_t(ys.lo[y]) * stride;
            const uint8_t* r1 = rgba + size_t(ys.hi[y]) * stride;
            const double ty = ys.t[y];
            float* row = out.data() + y * size_t(tw);
            for (size_t x = 0; x < size_t(tw); ++x) {
                const size_t a = size_t(xs.lo[x]) * 4, b = size_t(xs.hi[x]) * 4;
                const double tx = xs.t[x];
                for (size_t c = 0; c < 3; ++c) {
                    const double top = r0[a + c] + (double(r0[b + c]) - r0[a + c]) * tx;
                    const double bottom = r1[a + c] + (double(r1[b + c]) - r1[a + c]) * tx;
                    const double v = (top + (bottom - top) * ty) / 255.0;
                    row[c * plane + x] = float((v - kMean[c]) / kDeviation[c]);
                }
            }
        }
    });
    return out;
}

size_t apply_mask(uint8_t* rgba, const std::vector<uint8_t>& mask) {
    std::atomic<size_t> kept{0};
    platform::in_parallel(mask.size(), kValuesApart, [&](uint64_t first, uint64_t last) {
        size_t n = 0;
        for (size_t i = first; i < last; ++i) {
            uint8_t& alpha = rgba[i * 4 + 3];
            alpha = std::min(alpha, mask[i]);
            n += alpha >= 128;
        }
        kept += n;
    });
    return kept;
}

void logits_to_likelihood(std::vector<float>& values) {
    platform::in_parallel(values.size(), kValuesApart, [&](uint64_t first, uint64_t last) {
        for (size_t i = first; i < last; ++i)
            values[i] = float(1.0 / (1.0 + std::exp(-double(values[i]))));
    });
}

std::vector<uint8_t> resample_likelihood(const std::vector<float>& prob, int mw, int mh, int w,
                                         int h) {
    std::vector<uint8_t> out(size_t(w) * size_t(h));
    if (mw <= 0 || mh <= 0 || prob.size() != size_t(mw) * size_t(mh)) return out;
    const Axis xs = sample_axis(w, mw), ys = sample_axis(h, mh);
    platform::in_parallel(uint64_t(h), kRowsApart, [&](uint64_t first, uint64_t last) {
        for (size_t y = first; y < last; ++y) {
            const float* r0 = prob.data() + size_t(ys.lo[y]) * size_t(mw);
            const float* r1 = prob.data() + size_t(ys.hi[y]) * size_t(mw);
            const double ty = ys.t[y];
            uint8_t* row = out.data() + y * size_t(w);
            for (size_t x = 0; x < size_t(w); ++x) {
                const int a = xs.lo[x], b = xs.hi[x];
                const double tx = xs.t[x];
                const double top = r0[a] + (double(r0[b]) - r0[a]) * tx;
                const double bottom = r1[a] + (double(r1[b]) - r1[a]) * tx;
                // Half rounds up, as the likelihood is never below 0 here.
                const double v = std::clamp((top + (bottom - top) * ty) * 255.0, 0.0, 255.0);
                row[x] = uint8_t(v + 0.5);
            }
        }
    });
    return out;
}

}  // namespace cv::cutout::engine
