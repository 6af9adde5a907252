#include "core/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "core/files.h"
#include "core/test_fixtures.h"

namespace {

namespace fs = std::filesystem;
using cv::testing::ScopedEnv;
using cv::testing::TempDir;

// The app data folder points into a temporary folder for each test.
class ConfigStore : public ::testing::Test {
  protected:
    TempDir root;
    ScopedEnv env{{"APPDATA", root.path().string()}};
    fs::path dir = root / "com.dravell.corvantastudio";
    fs::path file = dir / "config.json";

    void write(const std::string& bytes) { cv::testing::write_text(file, bytes); }
    // Loads and answers what was logged.
    std::string load(cv::Config& out) {
        ::testing::internal::CaptureStdout();
        out = cv::load_config();
        return ::testing::internal::GetCapturedStdout();
    }
};

const char kDefaultLine[] =
    R"({"shortcut":"Alt+Q","user_email":null,"nickname":null,"delay":0.5,"sfx_paths":[],)"
    R"("export_path":null,"cutout_dir":null,"license_token":null,"ai_config":null,)"
    R"("sfx_volume":0.3,"music_paths":[],"sfx_cloud_lib":true,"sfx_cloud_sfx":true,)"
    R"("ai_enabled":false,"center_on_screen":false,"ui_zoom":1.0,"quick_shortcut":"Alt+W",)"
    R"("dock_to_resolve":false,"dock_off_x":0,"dock_off_y":0,"dock_w":0,"dock_h":0,)"
    R"("win_w":0.0,"win_h":0.0,"dock_mode":false,"dock_edge":"left","dock_autohide":true,)"
    R"("disabled_effects":[],"preset_folders":[],"onboarding_done":false,)"
    R"("telemetry_enabled":true,"last_panic_reported":"","resolve_templates_path":null,)"
    R"("resolve_wi_module_path":null,"ui_flags":{},"split_paths":[],"usage_seen":false,"last_run_version":""})";

TEST_F(ConfigStore, MissingFileGivesDefaultsWithoutALogLine) {
    cv::Config c;
    EXPECT_EQ(load(c), "");
    EXPECT_EQ(c.shortcut, "Alt+Q");
    EXPECT_FLOAT_EQ(c.delay, 0.5f);
    EXPECT_FLOAT_EQ(c.sfx_volume, 0.3f);
    EXPECT_FALSE(fs::exists(dir));  // a load creates nothing
}

TEST_F(ConfigStore, SavedFileIsOneExactLineOwnerOnly) {
    cv::save_config(cv::default_config());
    EXPECT_EQ(cv::read_file(file).value(), kDefaultLine);
    struct stat st {};
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(dir / "config.json.tmp"));
}

TEST_F(ConfigStore, EmptyObjectTakesTheValuesWhenMissing) {
    write("{}");
    cv::Config c;
    EXPECT_EQ(load(c), "");
    EXPECT_EQ(c.shortcut, "Alt+Q");
    EXPECT_EQ(c.quick_shortcut, "Alt+W");
    EXPECT_EQ(c.dock_edge, "left");
    EXPECT_EQ(c.ui_zoom, 1.0);
    EXPECT_TRUE(c.sfx_cloud_lib && c.sfx_cloud_sfx && c.dock_autohide && c.telemetry_enabled);
    EXPECT_EQ(c.delay, 0.0f);
    EXPECT_EQ(c.sfx_volume, 0.0f);
}

TEST_F(ConfigStore, ValuesThatLoad) {
    write(R"({"shortcut":"","quick_shortcut":"","user_email":null,"delay":1,"ui_zoom":1e3,)"
          R"("unknown":{"deep":[null,1.5]},"Shortcut":null,"dock_w":4294967295,)"
          R"("dock_off_x":-2147483648,"disabled_effects":["a","b","a"],)"
          R"("ui_flags":{"x":true,"x":false},"nickname":"Ёжик \"q\"",)"
          R"("ai_config":{"hover":1,"play_short":2,"play_long":3,"drag":8,"favorite":20,)"
          R"("apply":15,"copy":10,"decay_days":14}})");
    cv::Config c;
    EXPECT_EQ(load(c), "");
    EXPECT_EQ(c.shortcut, "Alt+Q");
    EXPECT_EQ(c.quick_shortcut, "");
    EXPECT_FALSE(c.user_email);
    EXPECT_EQ(c.delay, 1.0f);
    EXPECT_EQ(c.ui_zoom, 1000.0);
    EXPECT_EQ(c.dock_w, 4294967295u);
    EXPECT_EQ(c.dock_off_x, -2147483648);
    EXPECT_EQ(c.disabled_effects.size(), 2u);
    EXPECT_FALSE(c.ui_flags.at("x"));
    ASSERT_TRUE(c.ai_config);
    EXPECT_EQ(c.ai_config->impression, 0.0);
    cv::save_config(c);
    auto text = cv::read_file(file).value();
    // Keys this version does not know are carried as they were.
    EXPECT_NE(text.find(R"("unknown":{"deep":[null,1.5]})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("nickname":"Ёжик \"q\"")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("delay":1.0,)"), std::string::npos);
    EXPECT_NE(text.find(R"("ui_zoom":1000.0,)"), std::string::npos);
    EXPECT_NE(text.find(R"("disabled_effects":["a","b"],)"), std::string::npos);
    EXPECT_NE(text.find(R"("ai_config":{"hover":1.0,"play_short":2.0,"play_long":3.0,"drag":8.0,)"
                        R"("favorite":20.0,"apply":15.0,"copy":10.0,"decay_days":14.0,)"
                        R"("impression":0.0},)"),
              std::string::npos)
        << text;
}

TEST_F(ConfigStore, UnreadableFilesGiveDefaultsAndOneLogLine) {
    struct Case {
        std::string bytes;
        std::string reason;  // part of the reader's error text
    };
    const Case cases[] = {
        {"", "unexpected end of input"},
        {"  \n ", "unexpected end of input"},
        {"\xEF\xBB\xBF{}", "byte-order mark"},
        {"{\"nickname\":\"\xC4\xF1\"}", "unexpected end of input"},  // legacy code page
        {"{} {}", "syntax error"},
        {std::string("{}\0{\"nickname\":\"x\"}", 19), "unexpected '<U+0000>'"},
        {"null", "invalid type: null, expected struct Config"},
        {"[\"Alt+Q\"]", "invalid type: sequence, expected struct Config"},
    };
    for (const auto& c : cases) {
        write(c.bytes + "");
        cv::Config loaded;
        loaded.shortcut = "unset";
        auto log = load(loaded);
        EXPECT_NE(log.find("] load_config: config.json не прочитался ("), std::string::npos)
            << c.bytes << " -> " << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << c.bytes << " -> " << log;
        EXPECT_NE(log.find("), настройки по умолчанию\n"), std::string::npos) << log;
        EXPECT_FLOAT_EQ(loaded.delay, 0.5f) << c.bytes;
        EXPECT_EQ(loaded.shortcut, "Alt+Q");
    }
}

// One value that does not read takes its default alone: the sign-in and
// every other setting stay, nothing is put aside, and the next save writes
// the default in its place.
TEST_F(ConfigStore, ABadValueFallsBackAloneAndTheRestIsKept) {
    struct Case {
        std::string entry;
        std::string reason;  // part of the reader's error text
        std::string saved;   // the key as the next save writes it
    };
    const Case cases[] = {
        {R"("shortcut":null)", "shortcut: invalid type: null, expected a string",
         R"("shortcut":"Alt+Q")"},
        {R"("delay":null)", "delay: invalid type: null, expected f32", R"("delay":0.5)"},
        {R"("dock_w":-1)", "dock_w: invalid value: integer `-1`, expected u32", R"("dock_w":0)"},
        {R"("dock_off_x":1.5)", "invalid type: floating point `1.5`, expected i32",
         R"("dock_off_x":0)"},
        {R"("dock_off_x":1e3)", "expected i32", R"("dock_off_x":0)"},
        {R"("dock_off_x":2147483648)", "expected i32", R"("dock_off_x":0)"},
        {R"("win_w":"5")", "expected f64", R"("win_w":0.0)"},
        {R"("sfx_paths":[1])", "expected a string", R"("sfx_paths":[])"},
        {R"("dock_mode":1)", "expected a boolean", R"("dock_mode":false)"},
        {R"("dock_edge":"left","dock_edge":"bottom")", "duplicate field `dock_edge`",
         R"("dock_edge":"left")"},
        {R"("ai_config":{"hover":1})", "missing field `play_short`", R"("ai_config":null)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        write(R"({"user_email":"a@b.c","license_token":"tok-1",)" + c.entry +
              R"(,"ui_zoom":1.25,"ui_flags":{"seen":true}})");
        cv::Config loaded;
        auto log = load(loaded);
        EXPECT_NE(log.find("] load_config: значение в config.json не прочиталось ("),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_EQ(log.find("настройки по умолчанию"), std::string::npos) << log;
        EXPECT_EQ(loaded.license_token, "tok-1");
        EXPECT_EQ(loaded.user_email, "a@b.c");
        EXPECT_EQ(loaded.ui_zoom, 1.25);
        EXPECT_TRUE(loaded.ui_flags.at("seen"));
        EXPECT_EQ(loaded.shortcut, "Alt+Q");
        cv::update_config([](cv::Config& cfg) { cfg.nickname = "n"; });
        auto text = cv::read_file(file).value();
        EXPECT_NE(text.find(c.saved), std::string::npos) << text;
        EXPECT_NE(text.find(R"("license_token":"tok-1")"), std::string::npos) << text;
        EXPECT_FALSE(fs::exists(dir / "config.json.bad"));
    }
}

// A token stored by a version that kept the sign-in reply's line end is
// read without it, and a token of blanks is none.
TEST_F(ConfigStore, AStoredTokenIsReadWithoutItsLineEnd) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"("tok-nl\n")", "tok-nl"},
        {R"("tok-crlf\r\n")", "tok-crlf"},
        {R"(" \r\n")", std::nullopt},
    };
    for (const auto& [stored, read] : cases) {
        SCOPED_TRACE(stored);
        write(std::string(R"({"user_email":"a@b.c","license_token":)") + stored + "}");
        cv::Config loaded;
        load(loaded);
        EXPECT_EQ(loaded.license_token, read);
        EXPECT_EQ(loaded.user_email, "a@b.c");
    }
}

TEST_F(ConfigStore, FloatsAreWrittenAtTheirOwnPrecision) {
    cv::update_config([](cv::Config& c) {
        c.sfx_volume = 0.3f;
        c.delay = 0.1f;
        c.ui_zoom = 0.3;
        c.win_w = 1336.5;
        c.win_h = std::numeric_limits<double>::quiet_NaN();
    });
    auto text = cv::read_file(file).value();
    EXPECT_NE(text.find(R"("delay":0.1,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("sfx_volume":0.3,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("ui_zoom":0.3,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("win_w":1336.5,"win_h":0.0,)"), std::string::npos) << text;
    cv::Config c;
    EXPECT_EQ(load(c), "");  // a non-finite value never makes the file unreadable
}

TEST_F(ConfigStore, AnUnreadableFileIsKeptAsideBeforeTheFirstSave) {
    write("{\"nickname\":\"mine\",");
    cv::Config c;
    load(c);
    ::testing::internal::CaptureStdout();
    c.ai_enabled = true;
    cv::save_config(c);
    cv::save_config(c);
    auto log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(cv::read_file(dir / "config.json.bad").value(), "{\"nickname\":\"mine\",");
    EXPECT_EQ(log.find("config.json.bad"), log.rfind("config.json.bad"));  // logged once
    EXPECT_NE(log.find("config.json.bad"), std::string::npos);
    EXPECT_TRUE(cv::load_config().ai_enabled);
}

TEST_F(ConfigStore, EachUnreadableFileIsKeptAsideUnderItsOwnName) {
    const std::vector<std::pair<std::string, std::string>> rounds = {
        {"{\"nickname\":\"first\",", "config.json.bad"},
        {"{\"nickname\":\"second\",", "config.json.2.bad"},
    };
    ::testing::internal::CaptureStdout();
    for (const auto& [text, kept_as] : rounds) {
        write(text);
        cv::update_config([](cv::Config& c) { c.ai_enabled = true; });
    }
    ::testing::internal::GetCapturedStdout();
    for (const auto& [text, kept_as] : rounds)
        EXPECT_EQ(cv::read_file(dir / kept_as).value_or("(missing)"), text) << kept_as;
}

TEST_F(ConfigStore, KeysThisVersionDoesNotKnowSurviveASave) {
    write(R"({"nickname":"old","future_list":[1,{"a":"б"}],"future_flag":true})");
    cv::update_config([](cv::Config& c) { c.nickname = "new"; });
    auto saved = cv::json::parse(cv::read_file(file).value());
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["nickname"], "new");
    EXPECT_EQ((*saved)["future_list"], cv::Json::parse(R"([1,{"a":"б"}])"));
    EXPECT_EQ((*saved)["future_flag"], true);
    // The record's own fields still come first, in field order.
    EXPECT_EQ(saved->begin().key(), "shortcut");
    cv::update_config([](cv::Config& c) { c.ai_enabled = true; });
    EXPECT_EQ(cv::json::parse(cv::read_file(file).value())->count("future_flag"), 1u);
}

// The reader once stopped at a NUL byte: the file loaded, lost what followed
// at the next save and kept no copy.
TEST_F(ConfigStore, BytesAfterANulByteMakeTheFileUnreadableAndItIsKeptAside) {
    const std::string bytes("{\"nickname\":\"mine\"}\0{\"ai_enabled\":true}", 39);
    write(bytes);
    cv::Config c;
    EXPECT_NE(load(c).find("config.json не прочитался"), std::string::npos);
    EXPECT_FALSE(c.nickname);
    ::testing::internal::CaptureStdout();
    cv::save_config(c);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(cv::read_file(dir / "config.json.bad").value(), bytes);
}

TEST_F(ConfigStore, FirstSaveCreatesTheFolderWithItsParents) {
    ScopedEnv deeper{{"APPDATA", (root / "a" / "b").string()}};
    cv::save_config(cv::default_config());
    EXPECT_TRUE(fs::exists(root / "a" / "b" / "com.dravell.corvantastudio" / "config.json"));
}

TEST_F(ConfigStore, BlockedTemporaryFallsBackToTheDirectWrite) {
    cv::save_config(cv::default_config());
    fs::create_directory(dir / "config.json.tmp");  // cannot be opened as a file
    fs::create_directory(dir / "config.json.tmp" / "x");
    cv::update_config([](cv::Config& c) { c.nickname = "direct"; });
    EXPECT_EQ(cv::load_config().nickname, "direct");
}

TEST_F(ConfigStore, FailedDirectWriteIsLoggedWithTheSystemText) {
    fs::create_directories(dir / "config.json" / "x");  // neither path is writable as a file
    ::testing::internal::CaptureStdout();
    cv::save_config(cv::default_config());
    auto log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("save_config: ошибка записи config.json: Is a directory (os error 21)"),
              std::string::npos)
        << log;
    // A change that was not kept says so to its caller, which answers it.
    ::testing::internal::CaptureStdout();
    auto kept = cv::update_config([](cv::Config& c) { c.ai_enabled = true; });
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), "настройки не сохранены: Is a directory (os error 21)");
}

TEST_F(ConfigStore, ConcurrentSettersNeverUndoEachOther) {
    constexpr int kPerThread = 40;
    auto bump = [](int which) {
        for (int i = 0; i < kPerThread; ++i)
            cv::update_config([which](cv::Config& c) {
                if (which == 0)
                    ++c.dock_off_x;
                else
                    ++c.dock_off_y;
            });
    };
    std::thread a(bump, 0), b(bump, 1);
    a.join();
    b.join();
    auto c = cv::load_config();
    EXPECT_EQ(c.dock_off_x, kPerThread);
    EXPECT_EQ(c.dock_off_y, kPerThread);
}

TEST_F(ConfigStore, UnresolvableFolderLogsAndWritesNothing) {
    ScopedEnv none{
        {"APPDATA", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}};
    cv::Config c;
    EXPECT_NE(load(c).find("load_config: не удалось определить app_data_dir, использую дефолт"),
              std::string::npos);
    ::testing::internal::CaptureStdout();
    cv::save_config(c);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                  "save_config: не удалось определить app_data_dir, конфиг не сохранён"),
              std::string::npos);
    ::testing::internal::CaptureStdout();
    auto kept = cv::update_config([](cv::Config& cfg) { cfg.ai_enabled = true; });
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), "настройки не сохранены: не найдена папка настроек");
}

// The record is held: an unchanged file is not read again (an unreadable
// one logs once, not at every read), and a change from outside, by a new
// file or in place with the same size, is seen at the next read.
TEST_F(ConfigStore, TheHeldRecordFollowsTheFileAndIsNotParsedAgainUnchanged) {
    write("{\"ui_zoom\":");
    cv::Config c;
    EXPECT_NE(load(c), "");
    EXPECT_EQ(load(c), "");  // the same broken file: no second parse, no second line
    EXPECT_EQ(load(c), "");

    cv::update_config([](cv::Config& c) { c.ui_zoom = 1.1; });
    EXPECT_EQ(cv::load_config().ui_zoom, 1.1);
    for (const char* zoom : {"1.2", "1.3", "1.4"}) {
        // In place, the same size, within the same tick of the file's time.
        auto text = cv::read_file(file).value();
        const auto at = text.find("\"ui_zoom\":") + 10;
        text.replace(at, 3, zoom);
        std::ofstream(file, std::ios::in | std::ios::out | std::ios::binary) << text;
        EXPECT_EQ(cv::load_config().ui_zoom, std::stod(zoom));
    }
    // A new file renamed over it.
    cv::testing::write_text(dir / "other.json", R"({"ui_zoom":0.9,"nickname":"n"})");
    fs::rename(dir / "other.json", file);
    EXPECT_EQ(cv::load_config().ui_zoom, 0.9);
    EXPECT_EQ(cv::load_config().nickname, "n");
    // Gone: the defaults.
    fs::remove(file);
    EXPECT_EQ(cv::load_config().ui_zoom, 1.0);
    // Another folder is another store.
    cv::update_config([](cv::Config& c) { c.ui_zoom = 1.5; });
    TempDir other;
    env.set("APPDATA", other.path().string());
    EXPECT_EQ(cv::load_config().ui_zoom, 1.0);
}

}  // namespace
