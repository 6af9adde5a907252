// The cut-out state, the output folder and its choice, and reveal.
#include "cutout/state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/config.h"
#include "core/folders.h"
#include "cutout/foundation.h"
#include "cutout/model.h"
#include "cutout/test_support.h"
#include "platform/launcher.h"

namespace cv::cutout {
namespace {

using test::write_text;
using CutoutState = test::CutoutFixture;

TEST_F(CutoutState, KeysInOrderWithNothingInstalled) {
    Json s = cutout_state();
    std::vector<std::string> keys;
    for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"engine", "own", "model", "modelSize", "download",
                                              "upscale", "modelBusy", "dir", "customDir"}));
    EXPECT_EQ(s["engine"], false);
    EXPECT_EQ(s["own"], false);
    EXPECT_EQ(s["model"], false);
    EXPECT_EQ(s["modelSize"], 972'666'916u);
    EXPECT_EQ(s["upscale"], false);
    EXPECT_EQ(s["dir"], path_to_string(pictures_app_dir()));
    EXPECT_EQ(s["customDir"], false);
}

TEST_F(CutoutState, UpscaleNeedsAnEngineWithItsModel) {
    fs::path helper = data_root / "helper" / "lbhelper" / "lbhelper";
    write_text(helper.parent_path() / "_internal" / "cutout" / kUpscaleModelName, "m");
    EXPECT_EQ(cutout_state()["upscale"], false);  // the model alone is not enough
    write_text(helper, "");
    write_text(helper.parent_path() / "_internal" / "cutout" / "cutout.py", "");
    EXPECT_EQ(cutout_state()["engine"], true);
    EXPECT_EQ(cutout_state()["upscale"], true);
    fs::remove(helper.parent_path() / "_internal" / "cutout" / kUpscaleModelName);
    EXPECT_EQ(cutout_state()["upscale"], false);
    // The own engine runs the model put in the data root's models.
    fs::remove_all(data_root / "helper");
    own_engine();
    EXPECT_EQ(cutout_state()["upscale"], false);
    write_text(data_root / "models" / kUpscaleModelName, "m");
    EXPECT_EQ(cutout_state()["upscale"], true);
    cutout_model_busy() = true;
    EXPECT_EQ(cutout_state()["modelBusy"], true);
}

// The own engine needs no model; a model download is offered only with a
// digest to check it against.
TEST_F(CutoutState, OwnEngineAndTheDownloadOffer) {
    own_engine();
    EXPECT_EQ(cutout_state()["own"], true);
    EXPECT_EQ(cutout_state()["model"], false);
    fs::path helper = data_root / "helper" / "lbhelper" / "lbhelper";
    write_text(helper, "");
    write_text(helper.parent_path() / "_internal" / "cutout" / "cutout.py", "");
    EXPECT_EQ(cutout_state()["own"], false);  // the helper's engine comes first

    auto s = model_download_settings();
    s.digest.clear();
    set_model_download_settings_for_tests(s);
    EXPECT_EQ(cutout_state()["download"], false);
    EXPECT_EQ(cutout_model_get().error(), "no_digest");
    EXPECT_FALSE(fs::exists(data_root / "models"));
    s.digest = std::string(64, 'a');
    set_model_download_settings_for_tests(s);
    EXPECT_EQ(cutout_state()["download"], true);
    set_model_download_settings_for_tests(std::nullopt);
}

TEST_F(CutoutState, ChoosingAFolderTrimsTestsAndStores) {
    fs::path cuts = home / "Cuts";
    auto r = cutout_dir_set("  " + cuts.string() + "  ");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["dir"], cuts.string());
    EXPECT_EQ((*r)["customDir"], true);
    EXPECT_EQ(load_config().cutout_dir, cuts.string());
    EXPECT_FALSE(fs::exists(cuts / ".cv_write_test"));

    for (std::optional<std::string> reset :
         {std::optional<std::string>(""), std::optional<std::string>(" \t "),
          std::optional<std::string>()}) {
        ASSERT_TRUE(cutout_dir_set(cuts.string()));
        auto back = cutout_dir_set(reset);
        ASSERT_TRUE(back);
        EXPECT_EQ((*back)["customDir"], false);
        EXPECT_EQ((*back)["dir"], path_to_string(pictures_app_dir()));
        EXPECT_FALSE(load_config().cutout_dir.has_value());
    }
}

TEST_F(CutoutState, UnwritableFolderIsDeniedAndTheOldChoiceStays) {
    ASSERT_TRUE(cutout_dir_set((home / "Good").string()));
    write_text(home / "file", "x");
    EXPECT_EQ(cutout_dir_set((home / "file" / "sub").string()).error(), "denied");
    if (::geteuid() != 0) {
        fs::create_directories(home / "locked");
        ::chmod((home / "locked").c_str(), 0555);
        EXPECT_EQ(cutout_dir_set((home / "locked").string()).error(), "denied");
    }
    EXPECT_EQ(load_config().cutout_dir, (home / "Good").string());
}

TEST_F(CutoutState, UnusableStoredFolderFallsBackEveryCall) {
    write_text(home / "file", "x");
    update_config([&](Config& c) { c.cutout_dir = (home / "file").string(); });
    Json s = cutout_state();
    EXPECT_EQ(s["dir"], path_to_string(pictures_app_dir()));
    EXPECT_EQ(s["customDir"], true);
    cutout_state();
    std::string log = log_text();
    const std::string line = "cutout: своя папка недоступна — сохраняю в папку по умолчанию";
    size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(log.find(line, first + 1), std::string::npos);
    // A missing folder of the user's is made again.
    update_config([&](Config& c) { c.cutout_dir = (home / "New" / "Cuts").string(); });
    EXPECT_EQ(cutout_output_dir(), home / "New" / "Cuts");
    EXPECT_TRUE(fs::is_directory(home / "New" / "Cuts"));
}

TEST_F(CutoutState, RevealOnlyForExistingFiles) {
    write_text(home / "a.png", "x");
    std::vector<std::string> shown;
    platform::set_launcher_hook([&](std::string_view verb, std::string_view target) -> Status {
        shown.push_back(std::string(verb) + " " + std::string(target));
        return {};
    });
    EXPECT_TRUE(cutout_reveal((home / "a.png").string()));
    EXPECT_FALSE(cutout_reveal(home.string()));
    EXPECT_FALSE(cutout_reveal((home / "none.png").string()));
    EXPECT_FALSE(cutout_reveal(""));
    platform::set_launcher_hook({});
    EXPECT_EQ(shown, std::vector<std::string>{"reveal " + (home / "a.png").string()});
}

}  // namespace
}  // namespace cv::cutout
