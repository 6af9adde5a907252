#pragma once
// Where a phrase goes in the picture: inside the title-safe area (the
// middle 90 % each way), on one line when it fits, else on two lines split
// at the space that balances them best, and only then in a smaller size.
// Widths are measured with FreeType as the drawtext filter lays a line out
// (whole-pixel advances and kerning), so what is measured is what is drawn.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cv::subs::engine {

inline constexpr double kTitleSafe = 0.9;

class TextMeasure {
  public:
    // A font file FreeType cannot open measures by an estimate instead.
    explicit TextMeasure(const std::string& font_file);
    ~TextMeasure();
    TextMeasure(const TextMeasure&) = delete;
    TextMeasure& operator=(const TextMeasure&) = delete;

    // Width in pixels of one line at font size `px`.
    long long width(std::string_view utf8, long long px);
    // Baseline to baseline at `px`.
    long long line_step(long long px);

  private:
    struct Face;
    std::unique_ptr<Face> face_;
};

struct TextLayout {
    std::vector<std::string> lines;  // one or two
    long long px = 0;                // font size
    std::vector<double> centres;     // each line's middle, share of the height
};

// `px` the style's size, `border` its outline width in pixels, `y` the
// style's middle of the text (share of the height) in a w x h picture.
TextLayout lay_out_text(TextMeasure& measure, const std::string& text, long long px,
                        long long border, long long w, long long h, double y);

}  // namespace cv::subs::engine
