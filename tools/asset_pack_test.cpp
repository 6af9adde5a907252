#include "tools/asset_pack.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "core/test_fixtures.h"
#include "webview/asset_map.h"

extern "C" const cv::webview::AssetEntry cv_fixture_asset_table[];

namespace cv::tools {
namespace {

namespace fs = std::filesystem;

const fs::path kFixture = fs::path(CV_TOOLS_TESTDATA) / "dist";

using cv::testing::read_text;

// The fixture folder is packed by the build and linked into this test, so
// this checks the whole road: walk, compress, .incbin, table layout.
TEST(PackedAssets, EveryFileUnderItsKeyWithItsBytes) {
    std::set<std::string> keys;
    for (auto* e = cv_fixture_asset_table; e->key; ++e) keys.emplace(e->key, e->key_len);
    EXPECT_EQ(keys, (std::set<std::string>{"/assets/fonts_catalog.json",
                                           "/assets/fonts_previews/Шрифт 1.png",
                                           "/assets/logo-CPfeyRsz.png", "/assets/logo.png",
                                           "/assets/main-Ab12Cd34.js", "/index.html"}));
    auto lookup = webview::table_lookup(cv_fixture_asset_table);
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        auto asset = lookup(key);
        ASSERT_TRUE(asset);
        auto plain = webview::brotli_decompress(asset->bytes);
        ASSERT_TRUE(plain) << plain.error();
        EXPECT_EQ(*plain, read_text(kFixture / key.substr(1)));
    }
    // Identical files are stored once and answer the same bytes.
    EXPECT_EQ(lookup("/assets/logo.png")->bytes.data(),
              lookup("/assets/logo-CPfeyRsz.png")->bytes.data());
    EXPECT_FALSE(lookup("/assets/LOGO.png"));
    EXPECT_FALSE(lookup("assets/logo.png"));
}

TEST(AssetPacker, SameInputSameOutputAndClearErrors) {
    const cv::testing::TempDir tmp;
    const fs::path out = tmp.path();
    auto first = pack_assets({kFixture, out / "a", "t"});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->files, 6u);
    auto second = pack_assets({kFixture, out / "b", "t"});
    ASSERT_TRUE(second);
    EXPECT_EQ(read_text(out / "a" / "assets.bin"), read_text(out / "b" / "assets.bin"));
    EXPECT_LT(first->packed_bytes, first->plain_bytes);

    auto missing = pack_assets({out / "nothing", out / "c", "t"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no such folder: " + (out / "nothing").string());

    EXPECT_EQ(brotli_quality_for("a/main.JS"), 11);
    EXPECT_EQ(brotli_quality_for("a/clip.mp4"), 5);
}

}  // namespace
}  // namespace cv::tools
