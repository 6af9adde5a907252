#include "core/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <limits>

#include "core/config.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/test_fixtures.h"

namespace cv {
namespace {

namespace fs = std::filesystem;

// A private app data folder and home for each test.
class SettingsTest : public ::testing::Test {
  protected:
    testing::TempDir tmp;
    testing::ScopedEnv env{{"APPDATA", (tmp / "roaming").string()},
                           {"LOCALAPPDATA", (tmp / "local").string()},
                           {"HOME", (tmp / "home").string()},
                           {"XDG_CONFIG_HOME", std::nullopt},
                           {"XDG_DOCUMENTS_DIR", std::nullopt}};

    fs::path config_file() { return *app_data_dir() / "config.json"; }
    Json stored() {
        auto text = read_file(config_file());
        EXPECT_TRUE(text) << "config.json was not written";
        return text ? json::parse(*text).value_or(Json()) : Json();
    }
    void write_config(const std::string& text) {
        fs::create_directories(*app_data_dir());
        std::ofstream(config_file()) << text;
    }
    void TearDown() override {
        set_main_window_hooks({});
        set_tray_title_hook({});
    }
};

TEST_F(SettingsTest, ZoomIsSanitisedRoundedStoredAndAnswered) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double in, out;
    } cases[] = {{2.0, 1.5},    {0.5, 0.7},    {std::nan(""), 1.0}, {inf, 1.0}, {-inf, 1.0},
                 {1.234, 1.23}, {0.745, 0.75}, {1.0, 1.0},          {0.7, 0.7}, {1.499, 1.5}};
    for (auto c : cases) {
        EXPECT_DOUBLE_EQ(set_ui_zoom(c.in), c.out) << c.in;
        EXPECT_DOUBLE_EQ(stored()["ui_zoom"].get<double>(), c.out) << c.in;
        EXPECT_DOUBLE_EQ(get_ui_zoom(), c.out) << c.in;
    }
}

TEST_F(SettingsTest, ZoomReadIsClampedButTheFileKeepsItsValue) {
    write_config(R"({"ui_zoom":3})");
    EXPECT_DOUBLE_EQ(get_ui_zoom(), 1.5);
    EXPECT_EQ(stored()["ui_zoom"], 3);
    write_config(R"({"ui_zoom":0.1})");
    EXPECT_DOUBLE_EQ(get_ui_zoom(), 0.7);
}

TEST(MinWindowSize, KeepsInsideTheMonitor) {
    struct Case {
        double zoom;
        std::optional<MonitorInfo> monitor;
        double w, h;
    } cases[] = {
        {1.5, MonitorInfo{1366, 768, 1.0}, 1326, 728},
        {1.0, MonitorInfo{1920, 1080, 1.0}, 1336, 829},
        {1.5, MonitorInfo{1920, 1080, 1.25}, 1496, 824},
        {0.75, MonitorInfo{3840, 2160, 2.0}, 1002, 622},  // 621.75 rounds up
        {1.5, std::nullopt, 2004, 1243.5},                // unknown monitor: unrounded products
    };
    for (const auto& c : cases) {
        auto size = min_window_size(c.zoom, c.monitor);
        EXPECT_DOUBLE_EQ(size.width, c.w) << c.zoom;
        EXPECT_DOUBLE_EQ(size.height, c.h) << c.zoom;
    }
}

struct WindowRecorder {
    bool exists = true;
    std::optional<MonitorInfo> monitor = MonitorInfo{1366, 768, 1.0};
    std::vector<double> zooms;
    std::vector<LogicalSize> min_sizes;
    MainWindowHooks hooks() {
        return {[this] { return exists; }, [this](double z) { zooms.push_back(z); },
                [this] { return monitor; }, [this](LogicalSize s) { min_sizes.push_back(s); }};
    }
};

TEST_F(SettingsTest, ZoomIsAppliedToTheMainWindow) {
    WindowRecorder window;
    set_main_window_hooks(window.hooks());
    EXPECT_DOUBLE_EQ(set_ui_zoom(1.5), 1.5);
    ASSERT_EQ(window.zooms.size(), 1u);
    EXPECT_DOUBLE_EQ(window.zooms[0], 1.5);
    ASSERT_EQ(window.min_sizes.size(), 1u);
    EXPECT_DOUBLE_EQ(window.min_sizes[0].width, 1326);
    EXPECT_DOUBLE_EQ(window.min_sizes[0].height, 728);

    // Lowering the zoom lowers the minimum.
    set_ui_zoom(0.8);
    ASSERT_EQ(window.min_sizes.size(), 2u);
    EXPECT_DOUBLE_EQ(window.min_sizes[1].width, std::round(1336 * 0.8));
}

TEST_F(SettingsTest, ZoomInDockModeLeavesTheMinimumSizeAlone) {
    write_config(R"({"dock_mode":true})");
    WindowRecorder window;
    set_main_window_hooks(window.hooks());
    set_ui_zoom(1.2);
    EXPECT_EQ(window.zooms.size(), 1u);
    EXPECT_TRUE(window.min_sizes.empty());
    EXPECT_EQ(stored()["dock_mode"], true);  // the rest of the file survives the save
}

TEST_F(SettingsTest, ZoomWithoutMainWindowOnlyStores) {
    WindowRecorder window;
    window.exists = false;
    set_main_window_hooks(window.hooks());
    EXPECT_DOUBLE_EQ(set_ui_zoom(1.1), 1.1);
    EXPECT_TRUE(window.zooms.empty());
    EXPECT_TRUE(window.min_sizes.empty());
    EXPECT_DOUBLE_EQ(stored()["ui_zoom"].get<double>(), 1.1);
}

TEST_F(SettingsTest, UiFlagsReadFalseUntilSetAndKeepOtherEntries) {
    EXPECT_FALSE(get_ui_flag("intro_v2_seen"));
    set_ui_flag("intro_v2_seen", true);
    set_ui_flag("autostart_auto", false);
    EXPECT_TRUE(get_ui_flag("intro_v2_seen"));
    EXPECT_FALSE(get_ui_flag("autostart_auto"));
    set_ui_flag("intro_v2_seen", false);
    EXPECT_FALSE(get_ui_flag("intro_v2_seen"));
    EXPECT_EQ(stored()["ui_flags"],
              Json::parse(R"({"autostart_auto":false,"intro_v2_seen":false})"));
}

TEST_F(SettingsTest, UiFlagKeysAreBoundedAndARefusedKeyStoresNothing) {
    const std::string longest(kMaxUiFlagKeyBytes, 'k');
    struct Case {
        std::string key;
        bool stored;
    };
    const std::vector<Case> cases = {
        {"intro_v2_seen", true},
        {longest, true},
        {longest + "k", false},
        {std::string(20u << 20, 'x'), false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.size());
        auto r = set_ui_flag(c.key, true);
        EXPECT_EQ(r.has_value(), c.stored);
        if (!r) {
            EXPECT_FALSE(r.error().empty());
        }
        EXPECT_EQ(stored()["ui_flags"].contains(c.key), c.stored);
    }
    EXPECT_LT(fs::file_size(config_file()), 4096u);
}

TEST_F(SettingsTest, UiFlagsStopGrowingAtTheCountLimitButKeepChanging) {
    update_config([](Config& c) {
        for (size_t i = 0; i < kMaxUiFlags; ++i) c.ui_flags["f" + std::to_string(i)] = false;
    });
    EXPECT_FALSE(set_ui_flag("one_more", true));
    EXPECT_FALSE(stored()["ui_flags"].contains("one_more"));
    EXPECT_TRUE(set_ui_flag("f7", true));
    EXPECT_TRUE(get_ui_flag("f7"));
}

TEST_F(SettingsTest, PlainSettersRoundTrip) {
    set_ai_enabled(true);
    set_onboarding_done(true);
    set_delay(0.3f);
    EXPECT_TRUE(get_ai_enabled());
    EXPECT_TRUE(get_onboarding_done());
    EXPECT_FLOAT_EQ(get_delay(), 0.3f);
    Json file = stored();
    EXPECT_EQ(file["ai_enabled"], true);
    EXPECT_EQ(file["onboarding_done"], true);
    EXPECT_EQ(json::dump(file["delay"]), "0.3");
    set_delay(-7.5f);  // no range check
    EXPECT_FLOAT_EQ(get_delay(), -7.5f);
}

// A setting that could not be saved is answered as such, never as kept.
TEST_F(SettingsTest, EverySetterAnswersASaveThatFailed) {
    fs::create_directories(config_file() / "x");  // neither path is writable as a file
    fs::create_directories(tmp / "exports");
    const std::pair<const char*, std::function<Status()>> setters[] = {
        {"set_ai_enabled", [] { return set_ai_enabled(true); }},
        {"set_onboarding_done", [] { return set_onboarding_done(true); }},
        {"set_delay", [] { return set_delay(0.3f); }},
        {"set_export_path", [&] { return set_export_path((tmp / "exports").string()); }},
        {"set_export_path blank", [] { return set_export_path(" "); }},
        {"add_split_path", [] { return add_split_path("/media/lib"); }},
        {"set_resolve_templates_path", [] { return set_resolve_templates_path("/opt/t"); }},
    };
    for (const auto& [name, set] : setters) {
        SCOPED_TRACE(name);
        ::testing::internal::CaptureStdout();
        auto kept = set();
        ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(kept);
        EXPECT_EQ(kept.error(), "настройки не сохранены: Is a directory (os error 21)");
    }
}

TEST_F(SettingsTest, SplitPathGoesIntoEveryListOnce) {
    write_config(R"({"sfx_paths":["/media/sfx"],"music_paths":[]})");
    EXPECT_TRUE(add_split_path("/media/sfx"));
    EXPECT_TRUE(add_split_path("/media/sfx"));
    EXPECT_TRUE(add_split_path("/media/SFX"));  // another spelling is another folder
    Json file = stored();
    EXPECT_EQ(file["sfx_paths"], Json::parse(R"(["/media/sfx","/media/SFX"])"));
    EXPECT_EQ(file["music_paths"], Json::parse(R"(["/media/sfx","/media/SFX"])"));
    EXPECT_EQ(file["split_paths"], Json::parse(R"(["/media/sfx","/media/SFX"])"));
    EXPECT_EQ(get_split_paths(), (std::vector<std::string>{"/media/sfx", "/media/SFX"}));
}

TEST_F(SettingsTest, ExportPathBlankMeansTheDefaultFolder) {
    const std::string fallback = path_to_string(exports_root());
    EXPECT_EQ(get_export_path(), fallback);

    const std::string exports = (tmp / "exports").string();
    ASSERT_TRUE(set_export_path(exports));
    EXPECT_EQ(get_export_path(), exports);
    EXPECT_EQ(stored()["export_path"], exports);

    for (std::string blank : {"", "   ", "\t"}) {
        ASSERT_TRUE(set_export_path(exports));
        ASSERT_TRUE(set_export_path(blank));
        EXPECT_TRUE(stored()["export_path"].is_null()) << "'" << blank << "'";
        EXPECT_EQ(get_export_path(), fallback);
    }

    const std::string spaced = (tmp / "with spaces ").string();  // kept as given
    ASSERT_TRUE(set_export_path(spaced));
    EXPECT_EQ(get_export_path(), spaced);
}

TEST_F(SettingsTest, ExportPathIsAFolderThatExistsOrIsMade) {
    const std::string kept = (tmp / "kept").string();
    ASSERT_TRUE(set_export_path(kept));
    { std::ofstream((tmp / "a file").string()) << "x"; }
    fs::create_directories(tmp / "locked");
    fs::permissions(tmp / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const bool root = ::geteuid() == 0;  // root writes into any folder

    struct Case {
        std::string path;
        std::string error;  // empty: taken
    };
    const std::vector<Case> cases = {
        {(tmp / "new" / "deeper").string(), ""},
        {"relative/exports", "Укажите полный путь к папке"},
        {"~/exports", "Укажите полный путь к папке"},
        {(tmp / "a file").string(), "Это файл, а не папка: " + (tmp / "a file").string()},
        {(tmp / "a file" / "below").string(), "Не получилось создать папку"},
        {(tmp / "locked" / "inside").string(), root ? "" : "Не получилось создать папку"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(set_export_path(kept));
        auto r = set_export_path(c.path);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.path << ": " << (r ? "" : r.error());
            EXPECT_TRUE(fs::is_directory(c.path)) << c.path;
            EXPECT_EQ(get_export_path(), c.path);
        } else {
            ASSERT_FALSE(r) << c.path;
            EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
            EXPECT_EQ(get_export_path(), kept) << "a refused path changes nothing: " << c.path;
        }
    }
    fs::permissions(tmp / "locked", fs::perms::owner_all);
}

TEST_F(SettingsTest, TemplatesPathDefaultsToResolvesOwnFolder) {
    EXPECT_EQ(get_resolve_templates_path_config(), "");  // nobody knows Resolve's folder yet
    const std::string fallback = "/r/Fusion/Templates";
    std::optional<std::string> resolves = fallback;
    set_resolve_templates_source([&] { return resolves; });
    EXPECT_EQ(get_resolve_templates_path_config(), fallback);
    set_resolve_templates_path(" /opt/templates ");
    EXPECT_EQ(get_resolve_templates_path_config(), " /opt/templates ");
    set_resolve_templates_path("");
    EXPECT_TRUE(stored()["resolve_templates_path"].is_null());
    EXPECT_EQ(get_resolve_templates_path_config(), fallback);

    resolves.reset();
    EXPECT_EQ(get_resolve_templates_path_config(), "");
    set_resolve_templates_source({});
}

TEST_F(SettingsTest, TrayLanguageRetitlesAndStartsTheNameRestoreOnce) {
    std::promise<void> restored;
    std::atomic<int> restores{0};
    set_cloud_name_restore([&] {
        if (restores.fetch_add(1) == 0) restored.set_value();
    });
    std::vector<std::pair<std::string, std::string>> titles;
    set_tray_title_hook([&](std::string_view id, std::string_view label) {
        titles.emplace_back(std::string(id), std::string(label));
    });

    struct Case {
        std::string lang;
        bool english;
    } cases[] = {{"en", true}, {"EN", false}, {"en-US", false}, {"ru", false}, {"", false}};
    for (const auto& c : cases) {
        titles.clear();
        set_tray_lang(c.lang);
        std::vector<std::pair<std::string, std::string>> want =
            c.english
                ? std::vector<std::pair<std::string, std::string>>{{"open", "Open Corvanta Studio"},
                                                                   {"settings", "Settings"},
                                                                   {"quit", "Quit"}}
                : std::vector<std::pair<std::string, std::string>>{
                      {"open", "Открыть Corvanta Studio"},
                      {"settings", "Настройки"},
                      {"quit", "Выйти"}};
        EXPECT_EQ(titles, want) << c.lang;
    }
    ASSERT_EQ(restored.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(restores.load(), 1);
    set_cloud_name_restore({});
}

TEST_F(SettingsTest, LogoutForgetsTheAccountAndDeletesTheEffectsCache) {
    write_config(
        R"({"user_email":"a@b.c","nickname":"nick","license_token":"tok","ai_enabled":true})");
    std::ofstream(*app_data_dir() / "effects_cache.json") << "{}";

    ::testing::internal::CaptureStdout();
    logout();
    std::string out = ::testing::internal::GetCapturedStdout();

    Json file = stored();
    EXPECT_TRUE(file["user_email"].is_null());
    EXPECT_TRUE(file["nickname"].is_null());
    EXPECT_TRUE(file["license_token"].is_null());
    EXPECT_EQ(file["ai_enabled"], true);
    EXPECT_FALSE(fs::exists(*app_data_dir() / "effects_cache.json"));
    EXPECT_NE(out.find("Кэш эффектов удален в целях безопасности."), std::string::npos);

    ::testing::internal::CaptureStdout();
    logout();  // no cache left: nothing is printed
    EXPECT_EQ(::testing::internal::GetCapturedStdout().find("Кэш"), std::string::npos);
}

}  // namespace
}  // namespace cv
