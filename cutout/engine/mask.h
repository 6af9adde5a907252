#pragma once
// The own engine's cut-out without a learned model: the background's colour
// is modelled from the picture's border, pixels close to it that connect to
// the border are background (a flood fill from every edge), a small opening
// and closing clean the subject's outline, and the box is taken from what
// is left. Works on 8-bit RGBA in memory.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace cv::cutout::engine {

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
};

struct MaskResult {
    std::vector<uint8_t> mask;  // 255 subject, 0 background, w*h
    Box box;                    // all zero when nothing is left
};

// `rgba` holds w*h pixels, 4 bytes each. Pixels with little alpha count as
// background wherever they are.
MaskResult cut_mask(const uint8_t* rgba, int w, int h);

// True when the subject the border's colour left is scattered specks rather
// than a shape: most of its pixels lie in pieces below half a per cent of the
// picture, too small to be anything the user meant, and they are strewn over
// most of it (a busy background the border rule half matched). Small things
// that keep to a part of the picture (letters, products on a table) are a
// subject. `mask` holds w*h bytes.
bool scattered_subject(const std::vector<uint8_t>& mask, int w, int h);

// The box around the pixels above half (right and bottom exclusive); all
// zero when there are none. `mask` holds w*h bytes.
Box mask_box(const std::vector<uint8_t>& mask, int w, int h);

// A likelihood map (0 to 1, mw*mh) brought to w*h bytes (0 to 255):
// bilinear, pixel centres aligned, edges held.
std::vector<uint8_t> resample_likelihood(const std::vector<float>& prob, int mw, int mh, int w,
                                         int h);

// The learned model's input: the picture (w*h pixels, 4 bytes each)
// sampled to tw*th, bilinear with pixel centres aligned and edges held, in
// three planes R, G, B of ImageNet-normalised values ((v / 255 - mean) /
// deviation). Alpha is left out.
std::vector<float> model_input(const uint8_t* rgba, int w, int h, int tw, int th);

// The model's logits (its raw answer) to the subject's likelihood, 0 to 1,
// in place.
void logits_to_likelihood(std::vector<float>& values);

// The mask taken into the picture's alpha (each pixel keeps the lower of
// the two); answers how many pixels are then at least half opaque. `rgba`
// holds mask.size() pixels.
size_t apply_mask(uint8_t* rgba, const std::vector<uint8_t>& mask);

// The colour-distance threshold the border's spread asks for (squared RGB
// distance units), and the border's typical colour.
struct BackgroundModel {
    uint8_t r = 0, g = 0, b = 0;
    int threshold_sq = 0;
};
BackgroundModel border_model(const uint8_t* rgba, int w, int h);

}  // namespace cv::cutout::engine
