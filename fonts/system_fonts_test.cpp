// The system's font families and the styles of one family.
#include "fonts/system_fonts.h"

#include <gtest/gtest.h>

#include "core/files.h"
#include "fonts/test_support.h"
#include "platform/fonts.h"

namespace cv::fonts {
namespace {

TEST(NormaliseStyle, MapsEachWordAndKeepsTheRest) {
    struct Case {
        const char *style, *name;
    } cases[] = {
        {"Bold Italic", "Bold Italic"},
        {"Italic Bold", "Italic Bold"},
        {"Oblique", "Italic"},
        {"Book Oblique", "Italic"},
        {"Regular", "Regular"},
        {"Полужирный Курсив", "Bold Italic"},
        {"Обычный", "Regular"},
        {"Semi Bold", "SemiBold Bold"},
        {"Extra Bold", "Extra Bold"},
        {"Condensed Bold", "Condensed Bold"},
        {"condensed bold", "condensed Bold"},
        {"Bold Bold", "Bold"},
        {"", "Regular"},
        {"  Book  ", "Regular"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalise_style(c.style), c.name) << c.style;
}

class SystemFontsTest : public testing::FontsWorld {};

TEST_F(SystemFontsTest, ListsFamiliesOnceSortedAndTheirStyles) {
    for (const char* f : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSerif.ttf"})
        ASSERT_TRUE(cv::write_file_atomic(user_fonts() / f, testing::dejavu(f)));
    platform::reload_fonts();
    Json families = get_system_fonts();
    EXPECT_EQ(families, Json::array({"DejaVu Sans", "DejaVu Serif"}));
    EXPECT_EQ(get_system_fonts(), families) << "from memory";
    EXPECT_EQ(get_font_styles("DejaVu Sans"), Json::array({"Bold", "Regular"}));
    EXPECT_EQ(get_font_styles("No Such Family"), Json::array());
}

}  // namespace
}  // namespace cv::fonts
