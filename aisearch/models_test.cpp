// The model set check, availability and the AI cache.
#include "aisearch/models.h"

#include <gtest/gtest.h>

#include <atomic>

#include "aisearch/service.h"
#include "aisearch/test_support.h"
#include "modules/helper.h"

namespace cv::aisearch {
namespace {

namespace fs = std::filesystem;

using cv::testing::write_text;
using testing::AiWorld;

TEST(ClapModels, RequiredEntriesAndTheirAlternatives) {
    const std::vector<std::string> full = {
        "clap_audio_int8.onnx", "clap_text_int8.onnx", "clap.json",
        "clap_mel.npy",         "clap_labels.npz",     "clap_tok/tokenizer.json"};
    struct Case {
        std::vector<std::string> files;
        bool present;
    };
    auto without = [&](const std::string& gone) {
        std::vector<std::string> out;
        for (const auto& f : full)
            if (f != gone) out.push_back(f);
        return out;
    };
    std::vector<Case> table = {
        {full, true},
        {{"clap_audio.onnx", "clap_text.onnx", "clap.json", "clap_mel.npy", "clap_labels.npz",
          "clap_tok/tokenizer.json"},
         true},
        {without("clap_tok/tokenizer.json"), false},
        {without("clap_audio_int8.onnx"), false},
        {without("clap_text_int8.onnx"), false},
        {without("clap.json"), false},
        {without("clap_mel.npy"), false},
        {without("clap_labels.npz"), false},
    };
    for (const auto& c : table) {
        AiWorld w(true, false);
        for (const auto& f : c.files) write_text(w.models_dir / f, "x");
        // Files the check does not look for change nothing.
        EXPECT_EQ(clap_models_present(), c.present) << c.files.size();
        EXPECT_EQ(sfx_ai_available(), c.present);
    }
}

TEST(ClapModels, AvailableNeedsTheHelperProgramToo) {
    AiWorld w(false, true);
    EXPECT_TRUE(clap_models_present());
    EXPECT_FALSE(sfx_ai_available());
}

TEST(AiCache, SizeCountsOnlyTheEntriesDirectlyInside) {
    AiWorld w;
    EXPECT_EQ(sfx_ai_cache_size(), 0u);
    const fs::path cache = *ai_cache_dir();
    EXPECT_EQ(cache, w.data_root / "cache" / "sfx");
    write_text(cache / "deep" / "inner.bin", std::string(5000, 'x'));
    EXPECT_EQ(sfx_ai_cache_size(), 0u);
    write_text(cache / "index.json", std::string(300, 'x'));
    write_text(cache / "emb.npy", std::string(700, 'x'));
    EXPECT_EQ(sfx_ai_cache_size(), 1000u);
}

TEST(AiCache, ClearStopsTheServiceAndDeletesTheCache) {
    AiWorld w;
    Json r = Json::object();
    r["cmd"] = "pause";
    ASSERT_TRUE(helper_request(r, 120));
    write_text(*ai_cache_dir() / "sub" / "x.bin", "xx");
    EXPECT_TRUE(sfx_ai_clear());
    EXPECT_FALSE(fs::exists(*ai_cache_dir()));
    EXPECT_FALSE(stop_search_service()) << "the service still ran";
    // Nothing to delete is a success too, and the next request starts anew.
    EXPECT_TRUE(sfx_ai_clear());
    ASSERT_TRUE(helper_request(r, 120));
    EXPECT_EQ(w.service_starts(), 2u);
}

// Clearing the sound analysis leaves subtitle and music jobs and the other
// helper engines alone.
TEST(AiCache, ClearLeavesTheOtherHelperEnginesRunning) {
    AiWorld w;
    std::atomic<int> stopped{0};
    for (auto e : {modules::HelperEngine::previews, modules::HelperEngine::project_jobs,
                   modules::HelperEngine::subs_editors, modules::HelperEngine::link_downloader})
        modules::set_helper_engine_stopper(e, [&] {
            ++stopped;
            return true;
        });
    EXPECT_TRUE(sfx_ai_clear());
    EXPECT_EQ(stopped.load(), 0);
    for (auto e : {modules::HelperEngine::previews, modules::HelperEngine::project_jobs,
                   modules::HelperEngine::subs_editors, modules::HelperEngine::link_downloader})
        modules::set_helper_engine_stopper(e, nullptr);
}

}  // namespace
}  // namespace cv::aisearch
