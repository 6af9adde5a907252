#include "subs/engine/layout.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

#include "core/text.h"

namespace cv::subs::engine {

namespace {

// The filter and this measure may round a glyph or a kerning pair apart.
constexpr double kSlack = 0.98;

std::string joined(const std::vector<std::string>& words, size_t from, size_t to) {
    std::string s;
    for (size_t i = from; i < to; ++i) s += (i > from ? " " : "") + words[i];
    return s;
}

}  // namespace

struct TextMeasure::Face {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    long long size = -1;

    bool at(long long px) {
        if (!face) return false;
        if (size != px && FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px)) != 0) return false;
        size = px;
        return true;
    }
};

TextMeasure::TextMeasure(const std::string& font_file) : face_(std::make_unique<Face>()) {
    if (FT_Init_FreeType(&face_->lib) != 0) {
        face_->lib = nullptr;
        return;
    }
    if (FT_New_Face(face_->lib, font_file.c_str(), 0, &face_->face) != 0) face_->face = nullptr;
}

TextMeasure::~TextMeasure() {
    if (face_->face) FT_Done_Face(face_->face);
    if (face_->lib) FT_Done_FreeType(face_->lib);
}

long long TextMeasure::width(std::string_view utf8, long long px) {
    const std::u32string text = utf8_decode(utf8);
    if (!face_->at(px)) return std::llround(0.62 * static_cast<double>(px * text.size()));
    FT_Face f = face_->face;
    long long x = 0;
    FT_UInt prev = 0;
    for (char32_t c : text) {
        const FT_UInt glyph = FT_Get_Char_Index(f, c);
        if (FT_HAS_KERNING(f) && prev && glyph) {
            FT_Vector delta{};
            if (FT_Get_Kerning(f, prev, glyph, FT_KERNING_DEFAULT, &delta) == 0) x += delta.x >> 6;
        }
        if (FT_Load_Glyph(f, glyph, FT_LOAD_DEFAULT) == 0) x += f->glyph->advance.x >> 6;
        prev = glyph;
    }
    return x;
}

long long TextMeasure::line_step(long long px) {
    if (!face_->at(px)) return std::llround(1.2 * static_cast<double>(px));
    return std::max(px, static_cast<long long>(face_->face->size->metrics.height >> 6));
}

TextLayout lay_out_text(TextMeasure& measure, const std::string& text, long long px,
                        long long border, long long w, long long h, double y) {
    const double max_w =
        (kTitleSafe * static_cast<double>(w) - 2.0 * static_cast<double>(border)) * kSlack;
    const double margin = (1 - kTitleSafe) / 2 * static_cast<double>(h);
    const double max_h = static_cast<double>(h) - 2 * margin - 2.0 * static_cast<double>(border);

    TextLayout out;
    out.px = std::max(1LL, px);
    out.lines = {text};
    const auto words = split_on_space(text);
    if (measure.width(text, out.px) > max_w && words.size() >= 2) {
        // The split whose longer line is the shortest.
        long long best = -1;
        for (size_t k = 1; k < words.size(); ++k) {
            std::string a = joined(words, 0, k), b = joined(words, k, words.size());
            const long long longer = std::max(measure.width(a, out.px), measure.width(b, out.px));
            if (best < 0 || longer < best) {
                best = longer;
                out.lines = {std::move(a), std::move(b)};
            }
        }
    }
    // A line's visible height is about its size; two lines add a step.
    auto block = [&](long long size) {
        return static_cast<double>(size) +
               (out.lines.size() > 1 ? static_cast<double>(measure.line_step(size)) : 0.0);
    };
    for (;;) {
        long long widest = 0;
        for (const auto& l : out.lines) widest = std::max(widest, measure.width(l, out.px));
        const double tall = block(out.px);
        if ((widest <= max_w && tall <= max_h) || out.px <= 1) break;
        const double scale =
            std::min(widest > 0 ? max_w / static_cast<double>(widest) : 1.0, max_h / tall);
        out.px = std::max(
            1LL, std::min(out.px - 1,
                          static_cast<long long>(std::floor(static_cast<double>(out.px) * scale))));
    }

    const double half = (block(out.px) / 2 + static_cast<double>(border)) / static_cast<double>(h);
    const double lo = margin / static_cast<double>(h) + half, hi = 1 - lo;
    const double centre = lo <= hi ? std::clamp(y, lo, hi) : 0.5;
    if (out.lines.size() == 1) {
        out.centres = {centre};
    } else {
        const double step = static_cast<double>(measure.line_step(out.px)) / static_cast<double>(h);
        out.centres = {centre - step / 2, centre + step / 2};
    }
    return out;
}

}  // namespace cv::subs::engine
