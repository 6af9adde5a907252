// Config store: load and save of a full 37-key config.json, and the decode
// alone. A load runs on every setting read, so it must stay in microseconds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "core/config.h"
#include "core/files.h"
#include "core/test_fixtures.h"

namespace {

cv::Config full_config() {
    cv::Config c = cv::default_config();
    c.user_email = "editor@example.com";
    c.nickname = "Монтажёр";
    c.license_token = std::string(64, 'a');
    c.export_path = "/home/editor/Видео/Экспорт";
    c.cutout_dir = "/home/editor/Pictures/cutout";
    c.ai_config = cv::SfxAiWeights{1, 2, 3, 8, 20, 15, 10, 14, 0};
    for (int i = 0; i < 20; ++i) {
        c.sfx_paths.push_back("/home/editor/Звуки/папка " + std::to_string(i));
        c.music_paths.push_back("/home/editor/Music/set " + std::to_string(i));
        c.disabled_effects.insert("effect_" + std::to_string(i));
        c.ui_flags["flag_" + std::to_string(i)] = i % 2 == 0;
    }
    c.preset_folders = {"Мои", "Клиенты", "Шорты"};
    c.split_paths = {"/media/library"};
    c.win_w = 1336;
    c.win_h = 829;
    c.last_run_version = "1.0.39";
    c.usage_seen = true;
    return c;
}

struct Fixture {
    cv::testing::TempDir dir;
    Fixture() {
        ::setenv("APPDATA", dir.path().c_str(), 1);
        cv::save_config(full_config());
    }
};
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_LoadConfig(benchmark::State& state) {
    fixture();
    for (auto _ : state) benchmark::DoNotOptimize(cv::load_config());
}
BENCHMARK(BM_LoadConfig);

void BM_DecodeConfigText(benchmark::State& state) {
    std::string text = cv::json::encode(full_config());
    for (auto _ : state) benchmark::DoNotOptimize(cv::json::decode_text<cv::Config>(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeConfigText);

void BM_EncodeConfig(benchmark::State& state) {
    auto c = full_config();
    for (auto _ : state) benchmark::DoNotOptimize(cv::json::encode(c));
}
BENCHMARK(BM_EncodeConfig);

// Includes the flush to disk that keeps a crash from losing the file.
void BM_SaveConfig(benchmark::State& state) {
    fixture();
    auto c = full_config();
    for (auto _ : state) cv::save_config(c);
}
BENCHMARK(BM_SaveConfig)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
