// The own engine's mask on pictures built in memory.
#include "cutout/engine/mask.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace cv::cutout::engine {
namespace {

struct Picture {
    int w, h;
    std::vector<uint8_t> px;
    Picture(int w_, int h_, std::array<uint8_t, 4> bg) : w(w_), h(h_), px(size_t(w_) * h_ * 4) {
        for (size_t i = 0; i < px.size(); i += 4)
            for (int c = 0; c < 4; ++c) px[i + c] = bg[c];
    }
    void fill(int x0, int y0, int x1, int y1, std::array<uint8_t, 4> c) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                for (int k = 0; k < 4; ++k) px[(size_t(y) * w + x) * 4 + k] = c[k];
    }
    long count(const MaskResult& m, int x0, int y0, int x1, int y1) const {
        long n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += m.mask[size_t(y) * w + x] == 255;
        return n;
    }
};

// Whether what the border left is a shape or specks, on 400x300 masks.
TEST(CutoutMask, SpecksAllOverAreNoSubject) {
    struct Case {
        const char* name;
        std::vector<std::array<int, 4>> pieces;  // x0 y0 x1 y1
        bool scattered;
    };
    std::vector<std::array<int, 4>> specks, shape_and_specks = {{100, 50, 300, 250}};
    for (int y = 2; y < 300; y += 12)
        for (int x = 2; x < 400; x += 12) specks.push_back({x, y, x + 5, y + 5});
    for (int i = 0; i < 40; ++i) shape_and_specks.push_back({4 + i * 9, 5, 8 + i * 9, 9});
    std::vector<std::array<int, 4>> letters, products;
    for (int x = 20; x + 6 < 380; x += 10) letters.push_back({x, 140, x + 6, 152});
    for (int x = 20; x + 14 < 380; x += 45) products.push_back({x, 200, x + 14, 218});
    const Case cases[] = {
        {"nothing left", {}, false},
        {"one subject", {{100, 50, 300, 250}}, false},
        {"three people side by side",
         {{10, 40, 120, 300}, {150, 40, 260, 300}, {290, 40, 390, 300}},
         false},
        {"a subject and a few specks beside it", shape_and_specks, false},
        {"specks all over", specks, true},
        {"a line of letters", letters, false},
        {"small products along a table", products, false},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> mask(400 * 300, 0);
        for (const auto& r : c.pieces)
            for (int y = r[1]; y < r[3]; ++y)
                for (int x = r[0]; x < r[2]; ++x) mask[size_t(y) * 400 + x] = 255;
        EXPECT_EQ(scattered_subject(mask, 400, 300), c.scattered) << c.name;
    }
}

TEST(CutoutMask, SubjectOnPlainBackgroundKeepsItsBox) {
    Picture p(200, 120, {30, 140, 60, 255});
    p.fill(50, 30, 130, 100, {210, 40, 160, 255});
    auto m = cut_mask(p.px.data(), p.w, p.h);
    EXPECT_EQ(m.box.left, 50);
    EXPECT_EQ(m.box.top, 30);
    EXPECT_EQ(m.box.right, 130);
    EXPECT_EQ(m.box.bottom, 100);
    EXPECT_EQ(p.count(m, 0, 0, p.w, p.h), 80L * 70);
}

TEST(CutoutMask, BackgroundColouredHolesInsideTheSubjectStay) {
    // A ring: its middle has the background's colour but no way to the edge.
    Picture p(100, 100, {250, 250, 250, 255});
    p.fill(20, 20, 80, 80, {20, 20, 200, 255});
    p.fill(40, 40, 60, 60, {250, 250, 250, 255});
    auto m = cut_mask(p.px.data(), p.w, p.h);
    EXPECT_EQ(p.count(m, 40, 40, 60, 60), 400);
    EXPECT_EQ(p.count(m, 0, 0, 20, 100), 0);
}

TEST(CutoutMask, SpecksAreDroppedAndClearPixelsAreBackground) {
    Picture p(120, 120, {0, 0, 0, 255});
    p.fill(10, 10, 11, 11, {255, 255, 255, 255});  // a one-pixel speck
    p.fill(60, 60, 100, 100, {255, 200, 0, 255});
    p.fill(70, 70, 80, 80, {255, 200, 0, 0});  // clear inside the subject
    auto m = cut_mask(p.px.data(), p.w, p.h);
    EXPECT_EQ(p.count(m, 0, 0, 30, 30), 0);
    EXPECT_EQ(m.box.left, 60);
    EXPECT_EQ(p.count(m, 72, 72, 78, 78), 0);
}

TEST(CutoutMask, NoisyBackgroundStillCounts) {
    Picture p(160, 90, {100, 100, 100, 255});
    for (size_t i = 0; i < p.px.size(); i += 4) {
        int n = int((i / 4 * 2654435761u) % 17) - 8;
        for (int c = 0; c < 3; ++c) p.px[i + c] = uint8_t(100 + n);
    }
    p.fill(40, 20, 120, 70, {240, 30, 30, 255});
    auto m = cut_mask(p.px.data(), p.w, p.h);
    EXPECT_EQ(p.count(m, 0, 0, p.w, p.h), 80L * 50);
}

TEST(CutoutMask, AllBackgroundGivesAnEmptyBox) {
    Picture p(64, 64, {10, 10, 10, 255});
    auto m = cut_mask(p.px.data(), p.w, p.h);
    EXPECT_EQ(p.count(m, 0, 0, 64, 64), 0);
    EXPECT_EQ(m.box.right, 0);
    EXPECT_EQ(m.box.bottom, 0);
}

// The model's likelihood at its own size, brought to the picture's: the
// same size keeps each value, a larger one blends neighbours with centres
// aligned and holds the edges, out-of-range values are clamped.
TEST(ResampleLikelihood, BlendsWithCentresAlignedAndHoldsEdges) {
    struct Case {
        const char* what;
        std::vector<float> prob;
        int mw, mh, w, h;
        std::vector<uint8_t> want;
    };
    const Case cases[] = {
        {"same size", {0.0f, 0.5f, 1.0f, 0.2f}, 2, 2, 2, 2, {0, 128, 255, 51}},
        {"twice as wide", {0.0f, 1.0f}, 2, 1, 4, 1, {0, 64, 191, 255}},
        {"twice as tall", {1.0f, 0.0f}, 1, 2, 1, 4, {255, 191, 64, 0}},
        {"half the size", {0.0f, 1.0f, 0.0f, 1.0f}, 4, 1, 2, 1, {128, 128}},
        {"out of range", {-1.0f, 2.0f}, 2, 1, 2, 1, {0, 255}},
        {"a map of the wrong size", {0.5f}, 2, 2, 2, 1, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(resample_likelihood(c.prob, c.mw, c.mh, c.w, c.h), c.want);
    }
}

// The learned model's input: the picture sampled to the model's size as
// ResampleLikelihood samples (centres aligned, edges held), in planes R, G,
// B, each value ImageNet-normalised; alpha plays no part.
TEST(ModelInput, SamplesToTheModelsSizeInNormalisedPlanes) {
    auto norm = [](int channel, double v) {
        static constexpr double mean[3] = {0.485, 0.456, 0.406}, dev[3] = {0.229, 0.224, 0.225};
        return float((v / 255.0 - mean[channel]) / dev[channel]);
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> rgba;
        int w, h, tw, th;
        std::vector<float> want;  // R plane, G plane, B plane
    };
    const Case cases[] = {
        {"same size, planes apart",
         {255, 0, 0, 0, 0, 255, 128, 255},
         2,
         1,
         2,
         1,
         {norm(0, 255), norm(0, 0), norm(1, 0), norm(1, 255), norm(2, 0), norm(2, 128)}},
        {"twice as wide",
         {0, 0, 0, 255, 255, 255, 255, 255},
         2,
         1,
         4,
         1,
         {norm(0, 0), norm(0, 63.75), norm(0, 191.25), norm(0, 255), norm(1, 0), norm(1, 63.75),
          norm(1, 191.25), norm(1, 255), norm(2, 0), norm(2, 63.75), norm(2, 191.25),
          norm(2, 255)}},
        {"half as tall",
         {0, 10, 20, 255, 100, 110, 120, 0},
         1,
         2,
         1,
         1,
         {norm(0, 50), norm(1, 60), norm(2, 70)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = model_input(c.rgba.data(), c.w, c.h, c.tw, c.th);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.want[i]) << i;
    }
}

// A picture larger than the pieces the cores share it in is sampled the
// same as row by row: every row of the model's input is written once.
TEST(ModelInput, EveryRowOfALargeInputIsWritten) {
    Picture p(300, 200, {0, 0, 0, 255});
    p.fill(0, 100, 300, 200, {255, 255, 255, 255});
    auto got = model_input(p.px.data(), p.w, p.h, 256, 256);
    const size_t plane = 256 * 256;
    ASSERT_EQ(got.size(), 3 * plane);
    const float black = (0 - 0.485f) / 0.229f, white = (1 - 0.485f) / 0.229f;
    for (int y = 0; y < 256; ++y) {
        SCOPED_TRACE(y);
        const float want = y < 127 ? black : y > 128 ? white : got[size_t(y) * 256];
        for (int x = 0; x < 256; ++x) ASSERT_NEAR(got[size_t(y) * 256 + x], want, 1e-5f);
    }
}

TEST(LogitsToLikelihood, IsTheLogisticOfEachValue) {
    std::vector<float> v = {0.0f, 2.0f, -2.0f, 100.0f, -100.0f};
    logits_to_likelihood(v);
    const std::vector<float> want = {0.5f, 0.880797f, 0.119203f, 1.0f, 0.0f};
    for (size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], want[i], 1e-6f) << i;
}

// The mask only ever lowers the picture's alpha; what is left at least
// half opaque is counted.
TEST(ApplyMask, KeepsTheLowerAlphaAndCountsWhatStays) {
    std::vector<uint8_t> rgba = {1, 2, 3, 255, 1, 2, 3, 100, 1, 2, 3, 200, 1, 2, 3, 0};
    const std::vector<uint8_t> mask = {128, 255, 0, 255};
    EXPECT_EQ(apply_mask(rgba.data(), mask), 1u);
    EXPECT_EQ((std::vector<uint8_t>{rgba[3], rgba[7], rgba[11], rgba[15]}),
              (std::vector<uint8_t>{128, 100, 0, 0}));
    EXPECT_EQ((std::vector<uint8_t>{rgba[0], rgba[1], rgba[2]}), (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace cv::cutout::engine
