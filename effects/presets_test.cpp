#include "effects/presets.h"

#include <algorithm>
#include <fstream>

#include "effects/templates.h"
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

// Twelve saves of an 8 MiB code once made a 100 MB store that every call
// parsed: the store as a whole has a bound, and a save past it is refused
// in words, with the store as it was.
TEST_F(PresetsTest, TheStoreAsAWholeHasBounds) {
    const std::string code(8 * 1024 * 1024, 'c');
    size_t saved = 0;
    Result<std::string> last;
    while ((last = save_my_preset("Big", "", "F", "effects", code))) {
        ++saved;
        ++g_millis;
        ASSERT_LT(saved, 10u);
    }
    EXPECT_EQ(saved, kMaxMyPresetsBytes / code.size() - 1);
    EXPECT_EQ(last.error(), "Пресеты заняли бы больше 32 МБ: удалите ненужные и сохраните снова");
    const auto before = read(file());
    EXPECT_LE(before.size(), kMaxMyPresetsBytes);
    EXPECT_EQ(list().size(), saved);

    MyPreset small = list()[0];
    small.code = "c";
    std::vector<MyPreset> many(kMaxMyPresets + 1, small);
    EXPECT_EQ(save_my_presets(many).error(),
              "Пресетов было бы больше 5000: удалите ненужные и сохраните снова");
    EXPECT_EQ(read(file()), before);
    many.pop_back();
    EXPECT_TRUE(save_my_presets(many));
    EXPECT_EQ(list().size(), kMaxMyPresets);
}

// The list is held: what another program writes is still seen at the next
// call (the same size in place, or a new file renamed over it).
TEST_F(PresetsTest, TheHeldListFollowsTheFile) {
    add("Glow");
    auto text = read(file());
    const auto at = text.find("Glow");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 4, "Mist");
    std::ofstream(file(), std::ios::in | std::ios::out | std::ios::binary) << text;
    EXPECT_EQ(list().at(0).name, "Mist");
    write(
        app_dir() / "other.json",
        R"([{"id":"q","name":"Other","folder":"F","preset_type":"e","code":"c","created_at":"x"}])");
    fs::rename(app_dir() / "other.json", file());
    EXPECT_EQ(list().at(0).name, "Other");
    fs::remove(file());
    EXPECT_TRUE(list().empty());
    EXPECT_EQ(load_my_presets().state, StoreState::missing);
}

TEST_F(PresetsTest, FoldersKeepOrderAndDeletingOneKeepsItsPresetsWithoutAFolder) {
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
    add("in a too", "a");
    ASSERT_TRUE(delete_preset_folder("a"));
    EXPECT_EQ(get_preset_folders(), (std::vector<std::string>{"b", "A", ""}));
    auto l = list();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0].name, "in a");
    EXPECT_EQ(l[0].folder, "");
    EXPECT_EQ(l[1].folder, "A");
    EXPECT_EQ(l[2].name, "in a too");
    EXPECT_EQ(l[2].folder, "");
    EXPECT_EQ(l[2].code, "A = Blur {}");
}

// A preset's switch says what DaVinci has: its file among the templates.
TEST_F(PresetsTest, InstalledIsWhatIsOnDisk) {
    const auto id = add("Glow", "Мои");
    const fs::path file =
        templates() / "Edit/Effects/Corvanta Studio/User Presets/Мои/Glow.setting";
    // Saved but not yet written into DaVinci.
    EXPECT_FALSE(presets_as_on_disk().at(0).installed);
    ASSERT_TRUE(set_custom_preset_installed(id, true));
    EXPECT_EQ(read(file), "{ Tools = ordered() { A = Blur {} } }");
    EXPECT_TRUE(presets_as_on_disk().at(0).installed);
    // Gone from DaVinci by other hands: the store's flag does not pretend.
    fs::remove(file);
    EXPECT_TRUE(list().at(0).installed);
    EXPECT_FALSE(presets_as_on_disk().at(0).installed);
    ASSERT_TRUE(install_custom_preset_to_davinci("Glow", "effects", "A = Blur {}", "Мои"));
    EXPECT_TRUE(presets_as_on_disk().at(0).installed);
    // Switched off: taken out of DaVinci.
    ASSERT_TRUE(set_custom_preset_installed(id, false));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(presets_as_on_disk().at(0).installed);
    // The program's quit and the effects screen's removal leave it in place.
    ASSERT_TRUE(set_custom_preset_installed(id, true));
    remove_effect_templates();
    uninstall_effects_from_resolve();
    EXPECT_TRUE(presets_as_on_disk().at(0).installed);
}

// Presets of one name each have a file of their own: switching one on or
// off never writes or takes away another's, nor a file the user put there.
TEST_F(PresetsTest, PresetsOfOneNameHaveAFileEach) {
    const fs::path dir = templates() / "Edit/Effects/Corvanta Studio/User Presets/F";
    write(dir / "Glow 2.setting", "{ the user's }");
    const auto first = *save_my_preset("Glow", "", "F", "effects", "A = Blur {}");
    ++g_millis;
    const auto second = *save_my_preset("Glow", "", "F", "effects", "B = Glow {}");
    ASSERT_TRUE(set_custom_preset_installed(first, true));
    ASSERT_TRUE(set_custom_preset_installed(second, true));
    EXPECT_EQ(read(dir / "Glow.setting"), "{ Tools = ordered() { A = Blur {} } }");
    EXPECT_EQ(read(dir / "Glow 2.setting"), "{ the user's }");
    EXPECT_EQ(read(dir / "Glow 3.setting"), "{ Tools = ordered() { B = Glow {} } }");
    auto installed = [&] {
        std::vector<bool> out;
        for (const auto& p : presets_as_on_disk()) out.push_back(p.installed);
        return out;
    };
    EXPECT_EQ(installed(), (std::vector<bool>{true, true}));
    // On again: its own file is written again, no third one.
    ASSERT_TRUE(set_custom_preset_installed(second, true));
    EXPECT_FALSE(fs::exists(dir / "Glow 4.setting"));

    ASSERT_TRUE(set_custom_preset_installed(first, false));
    EXPECT_FALSE(fs::exists(dir / "Glow.setting"));
    EXPECT_EQ(read(dir / "Glow 3.setting"), "{ Tools = ordered() { B = Glow {} } }");
    EXPECT_EQ(installed(), (std::vector<bool>{false, true}));
    ASSERT_TRUE(set_custom_preset_installed(second, false));
    EXPECT_FALSE(fs::exists(dir / "Glow 3.setting"));
    EXPECT_EQ(read(dir / "Glow 2.setting"), "{ the user's }");
    EXPECT_EQ(installed(), (std::vector<bool>{false, false}));
}

// A file of a preset's name that the program did not write is the user's:
// the preset is not installed, switching it on writes a file of its own
// beside it, and neither the switch-off nor deleting the preset touches the
// user's file; deleting takes the program's own file out of DaVinci.
TEST_F(PresetsTest, TheUsersFileOfAPresetsNameIsNeverTaken) {
    const fs::path dir = templates() / "Edit/Effects/Corvanta Studio/User Presets";
    write(dir / "Мой.setting", "{ the user's own }");
    const auto id = *save_my_preset("Мой", "", "", "effects", "A = Blur {}");
    EXPECT_FALSE(presets_as_on_disk().at(0).installed);
    ASSERT_TRUE(set_custom_preset_installed(id, true));
    EXPECT_EQ(read(dir / "Мой.setting"), "{ the user's own }");
    EXPECT_EQ(read(dir / "Мой 2.setting"), "{ Tools = ordered() { A = Blur {} } }");
    EXPECT_TRUE(presets_as_on_disk().at(0).installed);
    ASSERT_TRUE(set_custom_preset_installed(id, false));
    EXPECT_FALSE(fs::exists(dir / "Мой 2.setting"));
    EXPECT_EQ(read(dir / "Мой.setting"), "{ the user's own }");
    // By name, as the older screen asked: the user's file is refused.
    EXPECT_FALSE(install_custom_preset_to_davinci("Мой", "effects", "B = Glow {}", ""));
    EXPECT_EQ(read(dir / "Мой.setting"), "{ the user's own }");

    ASSERT_TRUE(set_custom_preset_installed(id, true));
    ASSERT_TRUE(fs::exists(dir / "Мой 2.setting"));
    ASSERT_TRUE(delete_my_preset(id));
    EXPECT_FALSE(fs::exists(dir / "Мой 2.setting"));
    EXPECT_EQ(read(dir / "Мой.setting"), "{ the user's own }");
}

// The program's file edited in DaVinci since is the user's now: switching
// off leaves it, switching on again writes a new one.
TEST_F(PresetsTest, AFileChangedSinceIsLeftInPlace) {
    const fs::path dir = templates() / "Edit/Titles/Corvanta Studio/User Presets";
    write(file(), R"([{"id":"old","name":"Glow","folder":"","preset_type":"titles","code":"c",
      "created_at":"2024-01-01"}])");
    ASSERT_TRUE(set_custom_preset_installed("old", true));
    write(dir / "Glow.setting", "{ changed in DaVinci }");
    EXPECT_FALSE(presets_as_on_disk().at(0).installed);
    ASSERT_TRUE(set_custom_preset_installed("old", false));
    EXPECT_EQ(read(dir / "Glow.setting"), "{ changed in DaVinci }");
    ASSERT_TRUE(set_custom_preset_installed("old", true));
    EXPECT_EQ(read(dir / "Glow 2.setting"), "{ Tools = ordered() { c } }");
    // A record that points outside the presets' folders is not followed.
    write(templates() / "Edit/Titles/mine.setting", "{ mine }");
    write(app_dir() / "my_presets_files.json", R"({"old":"Edit/Titles/mine.setting"})");
    ASSERT_TRUE(set_custom_preset_installed("old", false));
    EXPECT_EQ(read(templates() / "Edit/Titles/mine.setting"), "{ mine }");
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
    // Now there is a store: the account's list and ours merge, and go up.
    fake_.clear_requests();
    ASSERT_TRUE(sync_presets_cloud("me@example.com"));
    sent = fake_.requests("api_sync_presets.php");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].form_value("action"), "replace");
    EXPECT_NE(sent[1].form_value("presets").find(R"("id":"c1")"), std::string::npos);
    EXPECT_EQ(list().size(), 1u);
}

std::vector<std::string> ids_of(const std::string& presets_json) {
    std::vector<std::string> out;
    for (const auto& p : Json::parse(presets_json)) out.push_back(p.at("id").get<std::string>());
    return out;
}

// Two presets on the account, one saved on a new computer: the sync ends
// with all three on both sides, and only then replaces.
TEST_F(PresetsSyncTest, ANewComputerMergesWithTheAccountBeforeUploading) {
    const auto a = add("A");
    const auto b = add("B");
    ASSERT_TRUE(sync_presets_cloud("me@example.com"));  // pulled nothing, merged, sent A and B
    fake_.clear_requests();
    fs::remove_all(app_dir());  // the new computer
    fs::create_directories(app_dir());
    const auto c = add("C");

    ASSERT_TRUE(sync_presets_cloud("me@example.com"));
    auto sent = fake_.requests("api_sync_presets.php");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].form_value("action"), "sync");
    EXPECT_EQ(sent[1].form_value("action"), "replace");
    EXPECT_EQ(ids_of(sent[1].form_value("presets")), (std::vector<std::string>{c, a, b}));
    std::vector<std::string> local;
    for (const auto& p : list()) local.push_back(p.id);
    EXPECT_EQ(local, (std::vector<std::string>{c, a, b}));

    // A preset the account had at the last sync and that is deleted here
    // goes from the account too.
    fake_.clear_requests();
    ASSERT_TRUE(delete_my_preset(a));
    ASSERT_TRUE(sync_presets_cloud("me@example.com"));
    sent = fake_.requests("api_sync_presets.php");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].form_value("action"), "replace");
    EXPECT_EQ(ids_of(sent[1].form_value("presets")), (std::vector<std::string>{c, b}));

    // Another account has never seen this store: merged again.
    fake_.clear_requests();
    ASSERT_TRUE(sync_presets_cloud("other@example.com"));
    sent = fake_.requests("api_sync_presets.php");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].form_value("action"), "sync");
}

// Two computers on one account: what one saved and synced stays on the
// account when the other, which never saw it, syncs after it.
TEST_F(PresetsSyncTest, TwoComputersKeepEachOthersPresets) {
    const std::string me = "me@example.com";
    std::string current = "seed";
    auto computer = [&](const char* name) {  // parks this computer's folder, brings back another's
        fs::rename(app_dir(), home_.path() / current);
        current = name;
        if (fs::exists(home_.path() / current))
            fs::rename(home_.path() / current, app_dir());
        else
            fs::create_directories(app_dir());
    };
    auto names = [](const std::vector<std::string>& ids, const std::vector<MyPreset>& all) {
        std::vector<std::string> out;
        for (const auto& id : ids)
            for (const auto& p : all)
                if (p.id == id) out.push_back(p.name);
        std::sort(out.begin(), out.end());
        return out;
    };
    add("Acc1");
    add("Acc2");
    ASSERT_TRUE(sync_presets_cloud(me));
    std::vector<MyPreset> all = list();

    computer("A");
    add("LocalA");
    ASSERT_TRUE(sync_presets_cloud(me));
    all.push_back(list().front());
    computer("B");
    add("FromB");
    ASSERT_TRUE(sync_presets_cloud(me));
    all.push_back(list().front());
    computer("A");
    add("LocalA2");
    all.push_back(list().back());
    fake_.clear_requests();
    ASSERT_TRUE(sync_presets_cloud(me));
    auto sent = fake_.requests("api_sync_presets.php");
    ASSERT_EQ(sent.size(), 2u);
    const std::vector<std::string> everything = {"Acc1", "Acc2", "FromB", "LocalA", "LocalA2"};
    EXPECT_EQ(names(ids_of(sent[1].form_value("presets")), all), everything);
    std::vector<std::string> here;
    for (const auto& p : list()) here.push_back(p.id);
    EXPECT_EQ(names(here, all), everything);

    // Deleted on A after that sync: gone from the account, the rest stays.
    ASSERT_TRUE(delete_my_preset(list().at(1).id));
    fake_.clear_requests();
    ASSERT_TRUE(sync_presets_cloud(me));
    sent = fake_.requests("api_sync_presets.php");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(ids_of(sent[1].form_value("presets")).size(), 4u);
}

// A preset deleted on one computer goes on the other at its next sync (and
// its file out of DaVinci), instead of coming back from it; one made on the
// other since stays.
TEST_F(PresetsSyncTest, APresetDeletedOnOneComputerGoesOnTheOther) {
    const std::string me = "me@example.com";
    std::string current = "seed";
    auto computer = [&](const char* name) {
        fs::rename(app_dir(), home_.path() / current);
        current = name;
        if (fs::exists(home_.path() / current))
            fs::rename(home_.path() / current, app_dir());
        else
            fs::create_directories(app_dir());
    };
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& p : list()) out.push_back(p.name);
        std::sort(out.begin(), out.end());
        return out;
    };
    computer("A");
    const auto local_a = add("LocalA");
    add("Kept");
    ASSERT_TRUE(sync_presets_cloud(me));
    computer("B");
    ASSERT_TRUE(sync_presets_cloud(me));  // B takes both
    ASSERT_TRUE(set_custom_preset_installed(local_a, true));
    const fs::path setting =
        templates() / "Edit/Effects/Corvanta Studio/User Presets/F/LocalA.setting";
    ASSERT_TRUE(fs::exists(setting));
    add("NewOnB");

    computer("A");
    ASSERT_TRUE(delete_my_preset(local_a));
    ASSERT_TRUE(sync_presets_cloud(me));
    computer("B");
    fake_.clear_requests();
    ASSERT_TRUE(sync_presets_cloud(me));
    EXPECT_EQ(names(), (std::vector<std::string>{"Kept", "NewOnB"}));
    auto sent = fake_.requests("api_sync_presets.php");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(ids_of(sent[1].form_value("presets")).size(), 2u);
    EXPECT_FALSE(fs::exists(setting)) << "the deleted preset's own file goes too";
    computer("A");
    ASSERT_TRUE(sync_presets_cloud(me));
    EXPECT_EQ(names(), (std::vector<std::string>{"Kept", "NewOnB"}));
}

// A "sync" reply without the account's list is a bad reply: nothing is
// merged, saved or sent over the account's presets.
TEST_F(PresetsSyncTest, AReplyWithoutTheListIsRefused) {
    add("Mine");
    const std::string before = read(file());
    for (const char* body : {R"({"status":"ok"})", R"({"status":"ok","presets":null})"}) {
        fake_.clear_requests();
        fake_.program("api_sync_presets.php", {.body = body, .times = 1});
        auto r = sync_presets_cloud("me@example.com");
        ASSERT_FALSE(r) << body;
        EXPECT_TRUE(r.error().starts_with("Server error")) << r.error();
        auto sent = fake_.requests("api_sync_presets.php");
        ASSERT_EQ(sent.size(), 1u) << body << ": no replace follows";
        EXPECT_EQ(read(file()), before);
    }
}

// A merge that fails half-way leaves the union at home and merges again.
TEST_F(PresetsSyncTest, AFailedUploadKeepsTheUnionAndMergesAgain) {
    add("Mine");
    fake_.program("api_sync_presets.php",
                  {.body = R"({"status":"ok","presets":[{"id":"c1","name":"Cloud","folder":"F",)"
                           R"("preset_type":"effects","code":"x","created_at":"2024-01-01"}]})",
                   .times = 1});
    fake_.program("api_sync_presets.php", {.status = 500, .body = "", .times = 1});
    EXPECT_EQ(sync_presets_cloud("me@example.com").error(),
              "Server error: 500 Internal Server Error");
    EXPECT_EQ(list().size(), 2u);
    fake_.clear_programs();
    fake_.clear_requests();
    ASSERT_TRUE(sync_presets_cloud("me@example.com"));
    auto sent = fake_.requests("api_sync_presets.php");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].form_value("action"), "sync");
}

TEST_F(PresetsSyncTest, TheMergeTakesBothListsAndTheNewerEdit) {
    auto preset = [](std::string id, std::string name, uint64_t updated) {
        MyPreset p;
        p.id = std::move(id);
        p.name = std::move(name);
        p.updated_at = updated;
        return p;
    };
    struct Case {
        const char* what;
        std::vector<MyPreset> local, account;
        std::vector<std::string> names;
    } cases[] = {
        {"disjoint", {preset("l", "L", 0)}, {preset("a", "A", 0)}, {"L", "A"}},
        {"the account edited later",
         {preset("x", "ours", 5)},
         {preset("x", "theirs", 9)},
         {"theirs"}},
        {"we edited later", {preset("x", "ours", 9)}, {preset("x", "theirs", 5)}, {"ours"}},
        {"a tie keeps ours", {preset("x", "ours", 5)}, {preset("x", "theirs", 5)}, {"ours"}},
        {"no stamps: the id's time",
         {preset("preset_100", "ours", 0)},
         {preset("preset_100", "theirs", 200)},
         {"theirs"}},
        {"nothing on the account", {preset("l", "L", 0)}, {}, {"L"}},
        {"nothing here", {}, {preset("a", "A", 0), preset("b", "B", 0)}, {"A", "B"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        for (const auto& p : merge_presets(c.local, c.account)) names.push_back(p.name);
        EXPECT_EQ(names, c.names) << c.what;
    }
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
