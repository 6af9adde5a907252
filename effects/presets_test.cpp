#include "effects/presets.h"

#include "effects/test_support.h"

namespace cv::effects {
namespace {

using testing::EffectsTest;

uint64_t g_millis = 0;
uint64_t test_clock() {
    return g_millis;
}

class PresetsTest : public EffectsTest {
  protected:
    void SetUp() override {
        EffectsTest::SetUp();
        g_millis = 1'700'000'000'123;  // 2023-11-14 22:13:20 UTC
        set_presets_clock_for_tests(test_clock);
    }
    void TearDown() override {
        set_presets_clock_for_tests(nullptr);
        EffectsTest::TearDown();
    }
    fs::path file() { return app_dir() / "my_presets.json"; }
    std::vector<MyPreset> list() { return load_my_presets().presets; }
    std::string add(const std::string& name, const std::string& folder = "F") {
        auto id = save_my_preset(name, "d", folder, "effects", "A = Blur {}");
        EXPECT_TRUE(id) << id.error();
        ++g_millis;
        return id ? *id : std::string();
    }
};

TEST_F(PresetsTest, SaveListAndDelete) {
    EXPECT_TRUE(list().empty());
    EXPECT_FALSE(fs::exists(file()));
    const auto id = add("Glow");
    EXPECT_EQ(id, "preset_1700000000123");
    auto l = list();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].created_at, "2023-11-14");
    EXPECT_TRUE(l[0].installed);
    EXPECT_EQ(read(file()).substr(0, 12), "[\n  {\n    \"i");
    ASSERT_TRUE(delete_my_preset(id));
    EXPECT_EQ(read(file()), "[]");
}

TEST_F(PresetsTest, ChangesReachTheFirstOfSharedIdsDeleteTakesAll) {
    write(file(), R"([{"id":"p","name":"one","folder":"F","preset_type":"effects","code":"c",
      "created_at":"2024-01-01"},{"id":"p","name":"two","folder":"F","preset_type":"titles",
      "code":"c2","created_at":"2024-01-01","installed":false,"use_count":4}])");
    ASSERT_TRUE(log_preset_use("p"));
    ASSERT_TRUE(log_preset_use("p"));
    ASSERT_TRUE(update_my_preset("p", "new", "", "G", "   ", ""));
    auto l = list();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].use_count, 2u);
    EXPECT_EQ(l[0].last_used_ts, g_millis / 1000);
    EXPECT_EQ(l[0].name, "new");
    EXPECT_EQ(l[0].code, "c");  // a blank code keeps the old one
    EXPECT_EQ(l[0].preset_type, "effects");
    EXPECT_EQ(l[1].name, "two");
    EXPECT_FALSE(l[1].installed);
    ASSERT_TRUE(rename_my_preset("p", "r", "", "H"));
    EXPECT_EQ(list()[0].description, "");
    EXPECT_EQ(set_custom_preset_installed("nope", false).error(), "Пресет не найден");
    ASSERT_TRUE(set_custom_preset_installed("p", false));
    EXPECT_FALSE(list()[0].installed);
    ASSERT_TRUE(delete_my_preset("p"));
    EXPECT_TRUE(list().empty());
}

TEST_F(PresetsTest, AnUnreadableFileIsKeptAsideNotSavedOver) {
    const std::vector<std::string> bad = {
        R"([{"id":"p","name":"n","folder":"F","preset_type":"e","code":"c"}])",  // no created_at
        R"([{"id":"p","name":"n","folder":"F","preset_type":"e","code":"c","created_at":"x","use_count":-1}])",
        "not json",
    };
    for (const auto& text : bad) {
        fs::remove_all(app_dir());
        write(file(), text);
        EXPECT_EQ(load_my_presets().state, StoreState::unreadable) << text;
        add("New");
        EXPECT_EQ(read(app_dir() / "my_presets.json.bad"), text);
        EXPECT_EQ(list().size(), 1u);
    }
}

TEST_F(PresetsTest, FoldersKeepOrderAndDeletingOneTakesItsPresets) {
    create_preset_folder("b");
    create_preset_folder("a");
    create_preset_folder("a");
    create_preset_folder("A");
    create_preset_folder("");
    create_preset_folder("");
    EXPECT_EQ(get_preset_folders(), (std::vector<std::string>{"b", "a", "A", ""}));
    EXPECT_FALSE(fs::exists(file()));
    add("in a", "a");
    add("in A", "A");
    ASSERT_TRUE(delete_preset_folder("a"));
    EXPECT_EQ(get_preset_folders(), (std::vector<std::string>{"b", "A", ""}));
    auto l = list();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].folder, "A");
}

TEST_F(PresetsTest, NamesAreSanitised) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Glow: soft/2.0", "Glow_ soft_2_0"},
        {"  Свечение  ", "Свечение"},
        {"***", "___"},
        {"", ""},
        {"../x", "___x"},
        {"a\tb", "a_b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_preset_name(in), out) << in;
}

TEST_F(PresetsTest, InstallWritesIntoTheKindFolder) {
    struct Case {
        std::string type, name, code;
        std::optional<std::string> folder;
        std::string path, content;
    };
    const std::vector<Case> cases = {
        {"TITLES", "T", "A = Blur {}", std::nullopt,
         "Titles/Corvanta Studio/User Presets/T.setting", "{ Tools = ordered() { A = Blur {} } }"},
        {"generators", "G", "  { X }", std::string("  "),
         "Generators/Corvanta Studio/User Presets/G.setting", "  { X }"},
        {"title", "E", "", std::string("../x"),
         "Effects/Corvanta Studio/User Presets/___x/E.setting", "{ Tools = ordered() {  } }"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(install_custom_preset_to_davinci(c.name, c.type, c.code, c.folder)) << c.path;
        EXPECT_EQ(read(templates() / "Edit" / c.path), c.content) << c.path;
    }
}

class PresetsSyncTest : public PresetsTest {};

TEST_F(PresetsSyncTest, WithoutAStoreTheAccountsPresetsAreTaken) {
    fake_.program("api_sync_presets.php",
                  {200, R"({"status":"ok","presets":[{"id":"c1","name":"Cloud","folder":"F",)"
                        R"("preset_type":"effects","code":"x","created_at":"2024-01-01"}]})"});
    auto r = sync_presets_cloud("me@example.com");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Synced");
    auto sent = fake_.requests("api_sync_presets.php");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].form_value("action"), "sync");
    EXPECT_EQ(sent[0].form_value("presets"), "[]");
    EXPECT_EQ(sent[0].form_value("email"), "me@example.com");
    auto l = list();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_TRUE(l[0].installed);
    // Now there is a store: ours is sent and the reply's list is not taken.
    fake_.clear_requests();
    ASSERT_TRUE(sync_presets_cloud("me@example.com"));
    sent = fake_.requests("api_sync_presets.php");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].form_value("action"), "replace");
    EXPECT_NE(sent[0].form_value("presets").find(R"("id":"c1")"), std::string::npos);
    EXPECT_EQ(list().size(), 1u);
}

TEST_F(PresetsSyncTest, FailuresLeaveTheStoreAndAreNeverSynced) {
    struct Case {
        uint16_t status;
        std::string body;
        std::string error_start;
    };
    const std::vector<Case> cases = {
        {500, "", "Server error: 500 Internal Server Error"},
        {200, "", ""},
        {200, R"({"status":"ok"} {})", ""},
        {200,
         R"({"status":"error","presets":[{"id":"c","name":"n","folder":"F",)"
         R"("preset_type":"e","code":"x","created_at":"d"}]})",
         "Server error: error"},
        {200,
         R"({"status":"ok","presets":[{"id":"c","name":"n","preset_type":"e","code":"x",)"
         R"("created_at":"d"}]})",
         ""},
    };
    for (const auto& c : cases) {
        fake_.program("api_sync_presets.php", {c.status, c.body});
        auto r = sync_presets_cloud("me@example.com");
        ASSERT_FALSE(r) << c.body;
        EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
        EXPECT_FALSE(fs::exists(file())) << c.body;
    }
}

TEST_F(PresetsSyncTest, AnUnreadableStoreIsNeverUploaded) {
    write(file(), "[broken");
    fake_.program("api_sync_presets.php", {200, R"({"status":"ok"})"});
    EXPECT_FALSE(sync_presets_cloud("me@example.com"));
    EXPECT_TRUE(fake_.requests("api_sync_presets.php").empty());
    EXPECT_EQ(read(file()), "[broken");
}

TEST_F(PresetsSyncTest, NoConnectionIsANetworkError) {
    env_.set("CV_API_BASE", "http://127.0.0.1:1");
    auto r = sync_presets_cloud("me@example.com");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Network error: ")) << r.error();
}

}  // namespace
}  // namespace cv::effects
