#include "effects/plugins.h"

#include <zip.h>

#include "effects/test_support.h"
#include "service/http.h"

namespace cv::effects {
namespace {

using testing::EffectsTest;

struct Member {
    std::string name;
    std::string bytes;
    bool encrypted = false;
};

// A ZIP archive of the given members, made with libzip.
std::string make_zip(const fs::path& path, const std::vector<Member>& members) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    EXPECT_TRUE(za);
    for (const auto& m : members) {
        zip_source_t* src = zip_source_buffer(za, m.bytes.data(), m.bytes.size(), 0);
        const zip_int64_t idx = zip_file_add(za, m.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        EXPECT_GE(idx, 0) << m.name;
        if (m.encrypted) {
            EXPECT_EQ(zip_file_set_encryption(za, idx, ZIP_EM_AES_256, "pw"), 0);
        }
    }
    EXPECT_EQ(zip_close(za), 0);
    return cv::testing::read_text(path);
}

class PluginsTest : public EffectsTest {
  protected:
    void TearDown() override {
        set_plugin_limits_for_tests(std::nullopt);
        EffectsTest::TearDown();
    }
    fs::path store() { return app_dir() / "installed_plugins.json"; }
    fs::path cache(int64_t id) { return app_dir() / "plugin_cache" / std::to_string(id); }
    fs::path zip(const std::vector<Member>& members) {
        const auto p = home_.path() / "plugin.zip";
        make_zip(p, members);
        return p;
    }
};

TEST_F(PluginsTest, TheStoreReadsBothFormsOrNothing) {
    struct Case {
        std::string text;
        std::string expected;  // the store as its reply, or "" for unreadable
    };
    const std::vector<Case> cases = {
        {"{}", "{}"},
        {R"({"7":{}})", R"({"7":{"version":"","enabled":true,"drfx_files":[]}})"},
        {R"({"7":"1.2"})", R"({"7":{"version":"1.2","enabled":true,"drfx_files":[]}})"},
        {R"({"7":["2.0"],"8":{"version":"1","enabled":false,"drfx_files":["a.drfx"],"x":1}})",
         R"({"7":{"version":"2.0","enabled":true,"drfx_files":[]},)"
         R"("8":{"version":"1","enabled":false,"drfx_files":["a.drfx"]}})"},
        {R"({"7":{"version":"1"},"7":{"version":"2"}})",
         R"({"7":{"version":"2","enabled":true,"drfx_files":[]}})"},
        {R"({"7":"1.2","8":{}})", ""},
        {R"({"7":{"enabled":"yes"}})", ""},
        {R"({"7":{}} x)", ""},
        {"[]", ""},
    };
    for (const auto& c : cases) {
        write(store(), c.text);
        const auto s = load_installed_plugins();
        EXPECT_EQ(s.unreadable, c.expected.empty()) << c.text;
        if (!c.expected.empty()) {
            EXPECT_EQ(json::dump(respond_installed_plugins(s.plugins)), c.expected) << c.text;
        } else {
            EXPECT_TRUE(s.plugins.empty()) << c.text;
        }
    }
}

TEST_F(PluginsTest, AnInstallFromAnArchiveTakesItsDrfxMembers) {
    const auto a = zip({{"Plugin/Sub/Glow.DRFX", "glow"},
                        {"readme.txt", "text"},
                        {"Win\\Path\\Shine.drfx", "shine"},
                        {"bad?.drfx", "x"},
                        {"Folder/", ""}});
    ASSERT_TRUE(install_plugin_archive(42, "1.0", a));
    EXPECT_EQ(read(templates() / "Glow.DRFX"), "glow");
    EXPECT_EQ(read(templates() / "Shine.drfx"), "shine");
    EXPECT_EQ(read(cache(42) / "Glow.DRFX"), "glow");
    EXPECT_FALSE(fs::exists(templates() / "readme.txt"));
    EXPECT_FALSE(fs::exists(templates() / "bad?.drfx"));
    const auto s = load_installed_plugins();
    EXPECT_EQ(json::dump(respond_installed_plugins(s.plugins)),
              R"({"42":{"version":"1.0","enabled":true,"drfx_files":["Glow.DRFX","Shine.drfx"]}})");
    EXPECT_EQ(read(store()).substr(0, 9), "{\n  \"42\":");
    // A reinstall of the same plug-in replaces its own files.
    ASSERT_TRUE(install_plugin_archive(42, "2.0", zip({{"Glow.DRFX", "glow 2"}})));
    EXPECT_EQ(read(templates() / "Glow.DRFX"), "glow 2");
    EXPECT_EQ(load_installed_plugins().plugins.at("42").drfx_files,
              std::vector<std::string>{"Glow.DRFX"});
}

TEST_F(PluginsTest, ArchivesThatCannotBeInstalled) {
    struct Case {
        std::string bytes;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"PK\x03", "Пустой или повреждённый архив"},
        {"Rar!\x1a\x07", "Архив в формате RAR не поддерживается."},
        {"<html>hello</html>", "Неизвестный формат архива (ожидался ZIP)."},
        {"PK\x03\x04 broken", "Не удалось открыть архив: "},
    };
    for (const auto& c : cases) {
        const auto p = home_.path() / "x.zip";
        write(p, c.bytes);
        auto r = install_plugin_archive(1, "1", p);
        ASSERT_FALSE(r) << c.error;
        EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    }
    auto none = install_plugin_archive(1, "1", zip({{"a.txt", "x"}, {"Con:.drfx", "x"}}));
    EXPECT_EQ(none.error(), "В архиве не найден файл .drfx");
    auto locked =
        install_plugin_archive(1, "1", zip({{"secret.txt", "x", true}, {"Glow.drfx", "glow"}}));
    EXPECT_FALSE(locked);
    EXPECT_FALSE(fs::exists(templates() / "Glow.drfx"));
    set_plugin_limits_for_tests(PluginLimits{1 << 20, 3});
    auto big = install_plugin_archive(1, "1", zip({{"Big.drfx", "four"}}));
    EXPECT_EQ(big.error(), "Слишком большой файл в архиве: Big.drfx");
    EXPECT_FALSE(fs::exists(store()));
}

TEST_F(PluginsTest, AnUnreadableStoreIsKeptAsideBeforeItIsReplaced) {
    write(store(), R"({"7":{"enabled":"yes"}})");
    ASSERT_TRUE(install_plugin_archive(8, "1", zip({{"E.drfx", "e"}})));
    EXPECT_EQ(read(app_dir() / "installed_plugins.json.bad"), R"({"7":{"enabled":"yes"}})");
    EXPECT_TRUE(load_installed_plugins().plugins.contains("8"));
}

TEST_F(PluginsTest, AnInstallNeverReplacesAFileItDoesNotOwn) {
    write(templates() / "Mine.drfx", "the user's own");
    auto r = install_plugin_archive(5, "1", zip({{"Mine.drfx", "plugin"}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(read(templates() / "Mine.drfx"), "the user's own");
    ASSERT_TRUE(install_plugin_archive(6, "1", zip({{"Shared.drfx", "six"}})));
    ASSERT_TRUE(set_plugin_enabled(6, false));
    // Another plug-in owns the name even while it is off.
    EXPECT_FALSE(install_plugin_archive(7, "1", zip({{"Shared.drfx", "seven"}})));
    EXPECT_EQ(read(cache(6) / "Shared.drfx"), "six");
}

TEST_F(PluginsTest, SwitchingMovesTheFilesAndSurvivesARestart) {
    ASSERT_TRUE(install_plugin_archive(42, "1", zip({{"A.drfx", "a"}, {"B.drfx", "b"}})));
    EXPECT_TRUE(set_plugin_enabled(42, true));  // already on: nothing to do
    ASSERT_TRUE(set_plugin_enabled(42, false));
    EXPECT_FALSE(fs::exists(templates() / "A.drfx"));
    EXPECT_EQ(read(cache(42) / "B.drfx"), "b");
    EXPECT_FALSE(load_installed_plugins().plugins.at("42").enabled);
    fs::remove(cache(42) / "B.drfx");
    ASSERT_TRUE(set_plugin_enabled(42, true));
    EXPECT_EQ(read(templates() / "A.drfx"), "a");
    EXPECT_TRUE(load_installed_plugins().plugins.at("42").enabled);
    ASSERT_TRUE(set_plugin_enabled(42, false));
    fs::remove(cache(42) / "A.drfx");
    EXPECT_EQ(set_plugin_enabled(42, true).error(),
              "Файлы плагина не найдены в кеше. Переустановите плагин.");
    EXPECT_FALSE(load_installed_plugins().plugins.at("42").enabled);
}

TEST_F(PluginsTest, SwitchingRefusals) {
    EXPECT_EQ(set_plugin_enabled(1, false).error(), "Плагин не установлен через приложение");
    write(store(), R"({"1":"1.0","-3":"2"})");
    EXPECT_TRUE(set_plugin_enabled(1, true));
    EXPECT_EQ(set_plugin_enabled(-3, false).error(),
              "Переустановите плагин через приложение, чтобы управлять его состоянием.");
    // The state that cannot be saved is not answered as switched.
    write(store(), R"({"9":{"drfx_files":["N.drfx"]}})");
    write(templates() / "N.drfx", "n");
    fs::create_directories(app_dir() / "installed_plugins.json.tmp");
    auto r = set_plugin_enabled(9, false);
    EXPECT_FALSE(r);
}

TEST_F(PluginsTest, SwitchingOffLeavesAFileAnotherPluginOwns) {
    write(store(), R"({"1":{"drfx_files":["S.drfx"]},"2":{"drfx_files":["S.drfx"]}})");
    write(templates() / "S.drfx", "s");
    ASSERT_TRUE(set_plugin_enabled(1, false));
    EXPECT_TRUE(fs::exists(templates() / "S.drfx"));
}

// Names in the store that are paths are never moved or deleted: only a
// bare name inside Templates and the plug-in's cache folder.
TEST_F(PluginsTest, SwitchingTouchesOnlyBareNamesInThePluginsOwnFolders) {
    const fs::path fusion = templates().parent_path();
    write(fusion / "victim.txt", "someone else's");
    write(fusion / "Templates.drfx", "beside");
    write(templates() / "Own.drfx", "own");
    write(store(), R"({"5":{"drfx_files":["../victim.txt","../Templates.drfx",)"
                   R"("..\\x.drfx","..","","sub/Own.drfx","Own.drfx"]}})");
    auto off = set_plugin_enabled(5, false);
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ(read(fusion / "victim.txt"), "someone else's");
    EXPECT_EQ(read(fusion / "Templates.drfx"), "beside");
    EXPECT_FALSE(fs::exists(templates() / "Own.drfx"));
    EXPECT_EQ(read(cache(5) / "Own.drfx"), "own");
    // Back on: the same names are skipped from the cache's side too.
    write(app_dir() / "plugin_cache" / "victim.txt", "from beside the cache");
    ASSERT_TRUE(set_plugin_enabled(5, true));
    EXPECT_EQ(read(templates() / "Own.drfx"), "own");
    EXPECT_EQ(read(fusion / "victim.txt"), "someone else's");
}

TEST_F(PluginsTest, ScanListsDrfxNamesAsOnDisk) {
    EXPECT_TRUE(scan_installed_drfx().empty());
    write(templates() / "Up.DRFX", "");
    write(templates() / "x.drfx.bak", "");
    write(templates() / "sub" / "deep.drfx", "");
    EXPECT_EQ(scan_installed_drfx(), std::vector<std::string>{"Up.DRFX"});
}

TEST_F(PluginsTest, ArchiveAddresses) {
    env_.set("CV_API_BASE", "https://studio.example.com");
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://studio.example.com/p.zip", true},
        {"https://cdn.files.studio.example.com/p.zip?x=1", true},
        {"https://STUDIO.example.com:8443/p.zip", true},
        {"http://studio.example.com/p.zip", false},
        {"https://evilstudio.example.com/p.zip", false},
        {"https://studio.example.com.evil.org/p.zip", false},
        {"https://example.com/p.zip", false},
        {"ftp://studio.example.com/p.zip", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& [url, ok] : cases) EXPECT_EQ(is_allowed_archive_url(url), ok) << url;
    auto r = install_plugin_from_url(1, "1", "http://studio.example.com/p.zip");
    EXPECT_EQ(r.error(), "Неверная ссылка на архив плагина");
}

TEST_F(PluginsTest, InstallFromTheServiceDownloadsTheArchive) {
    const std::string bytes = make_zip(home_.path() / "served.zip", {{"Glow.drfx", "glow"}});
    fake_.program("plugins/glow.zip", {200, bytes, "application/zip"});
    const std::string url = fake_.base_url() + "/plugins/glow.zip";
    ASSERT_TRUE(install_plugin_from_url(3, "1.0", url));
    EXPECT_EQ(read(templates() / "Glow.drfx"), "glow");
    EXPECT_FALSE(fs::exists(app_dir() / "plugin_cache" / "3.zip.part"));

    // Redirects are followed only to the service's own domain.
    fs::remove(templates() / "Glow.drfx");
    fake::ProgrammedReply away{302, ""};
    away.location = "http://localhost:" + std::to_string(fake_.port()) + "/plugins/glow.zip";
    fake_.program("plugins/away.zip", away);
    EXPECT_EQ(install_plugin_from_url(3, "1.1", fake_.base_url() + "/plugins/away.zip").error(),
              "Неверная ссылка на архив плагина");
    EXPECT_FALSE(fs::exists(templates() / "Glow.drfx"));
    fake::ProgrammedReply home{302, ""};
    home.location = url;
    fake_.program("plugins/home.zip", home);
    ASSERT_TRUE(install_plugin_from_url(3, "1.1", fake_.base_url() + "/plugins/home.zip"));
    EXPECT_EQ(read(templates() / "Glow.drfx"), "glow");

    fake_.program("plugins/missing.zip", {404, "nope"});
    EXPECT_EQ(install_plugin_from_url(4, "1", fake_.base_url() + "/plugins/missing.zip").error(),
              "Не удалось скачать архив (HTTP 404 Not Found)");
    set_plugin_limits_for_tests(PluginLimits{100, 1 << 20});
    fake_.program("plugins/big.zip", {200, std::string(5000, 'P'), "application/zip"});
    auto big = install_plugin_from_url(5, "1", fake_.base_url() + "/plugins/big.zip");
    ASSERT_FALSE(big);
    EXPECT_TRUE(big.error().starts_with("Архив плагина больше")) << big.error();
    EXPECT_FALSE(load_installed_plugins().plugins.contains("5"));
}

// No answer: the program's sentence, never the request's address.
TEST_F(PluginsTest, AListWithoutAnAnswerSaysSoInPlainWords) {
    fake_.program("api_get_plugins.php", {200, "", "application/json", 0, true});
    EXPECT_EQ(fetch_plugin_catalog().error(), service::kServiceUnreachable);
    fake_.program("api_my_plugins.php", {200, "", "application/json", 0, true});
    EXPECT_EQ(fetch_my_plugins("me@example.com").error(), service::kServiceUnreachable);
}

TEST_F(PluginsTest, CatalogueListsWithTheirDefaults) {
    fake_.program(
        "api_get_plugins.php",
        {200, R"([{"id":1,"title":"A","extra":true},{"id":2,"title":"B","price_ru":5}])"});
    auto cat = fetch_plugin_catalog();
    ASSERT_TRUE(cat) << cat.error();
    EXPECT_EQ(json::dump((*cat)[0]),
              R"({"id":1,"title":"A","price_ru":0,"price_en":0,"image_url":null,"video_url":null,)"
              R"("desc_ru":null,"desc_en":null,"badge":null,"buy_url":null,"has_free":false})");
    for (const char* bad : {R"([{"id":"1","title":"A"}])",
                            R"([{"id":1,"title":"A","price_ru":1.5}])", R"({"error":"x"})"}) {
        fake_.program("api_get_plugins.php", {200, bad});
        EXPECT_FALSE(fetch_plugin_catalog()) << bad;
    }
    fake_.program("api_get_plugins.php", {503, ""});
    EXPECT_EQ(fetch_plugin_catalog().error(), "Server error");

    EXPECT_EQ(*fetch_my_plugins("   "), Json::array());
    EXPECT_TRUE(fake_.requests("api_my_plugins.php").empty());
    fake_.program("api_my_plugins.php",
                  {200, R"([{"id":7,"title":"T","image_url":null,)"
                        R"("versions":[{"version":"1","archive_url":"u","title":"x"},{}]}])"});
    auto mine = fetch_my_plugins(" me@example.com");
    ASSERT_TRUE(mine) << mine.error();
    EXPECT_EQ(json::dump(*mine),
              R"([{"id":7,"title":"T","version":"","archive_url":"","image_url":null,"versions":)"
              R"([{"version":"1","archive_url":"u","is_latest":false},)"
              R"({"version":"","archive_url":"","is_latest":false}]}])");
    EXPECT_EQ(fake_.requests("api_my_plugins.php").at(0).form_value("email"), " me@example.com");
    fake_.program("api_my_plugins.php", {200, R"([{"id":7,"title":"T","version":null}])"});
    EXPECT_FALSE(fetch_my_plugins("me@example.com"));
    fake_.program("api_my_plugins.php", {503, ""});
    EXPECT_EQ(fetch_my_plugins("me@example.com").error(), "Server error 503 Service Unavailable");
}

TEST_F(PluginsTest, FeedAnswers) {
    fake_.program("api_studio_plugins.php", {200, R"({"items":[1]})"});
    EXPECT_EQ(json::dump(*plugins_feed("EN")), R"({"items":[1]})");
    EXPECT_EQ(fake_.requests("api_studio_plugins.php").at(0).form_value("lang"), "ru");
    fake_.program("api_studio_plugins.php", {500, ""});
    EXPECT_EQ(plugins_feed("en").error(), "http 500");
    fake_.program("api_studio_plugins.php", {200, "not json"});
    EXPECT_EQ(plugins_feed("en").error(), "bad");
    env_.set("CV_API_BASE", "http://127.0.0.1:1");
    EXPECT_EQ(plugins_feed("en").error(), "net");
}

}  // namespace
}  // namespace cv::effects
