// Config store: a load of a full 37-key config.json against reading the same
// file and parsing it with nlohmann::json (no record decoding), and a save
// against a safe write of the same text. A load runs on every setting read,
// so it must stay in microseconds. Prints BENCH lines (bench/run.sh).
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "bench/bench.h"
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

}  // namespace

int main() {
    cv::testing::TempDir dir;
    ::setenv("APPDATA", dir.path().c_str(), 1);
    const cv::Config config = full_config();
    cv::save_config(config);
    const auto file = dir.path() / "com.dravell.corvantastudio" / "config.json";
    if (!cv::read_file(file)) {
        std::fprintf(stderr, "config_bench: no %s\n", file.c_str());
        return 1;
    }
    const int n = cv::bench::rounds(2000);

    auto load = cv::bench::time_pair(
        n, [] { (void)cv::load_config(); },
        [&] {
            auto parsed = nlohmann::json::parse(*cv::read_file(file));
            (void)parsed;
        });
    cv::bench::report("config_load", load.value * 1000, "us", load.floor * 1000, "-",
                      "read + nlohmann::json::parse");

    const std::string text = cv::json::encode(config);
    const auto copy = dir.path() / "copy.json";
    auto save = cv::bench::time_pair(
        std::max(1, n / 20), [&] { cv::save_config(config); },
        [&] { (void)cv::write_file_atomic(copy, text); });
    cv::bench::report("config_save", save.value * 1000, "us", save.floor * 1000, "-",
                      "safe write of the same text");
    return 0;
}
