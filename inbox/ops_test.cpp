// The inbox settings record and the commands' work: switches, folders,
// hiding, drops, the state and the copy into the project.
#include "inbox/ops.h"

#include <gtest/gtest.h>

#include "core/files.h"
#include "footage/media.h"
#include "inbox/places.h"
#include "inbox/project.h"
#include "inbox/test_support.h"
#include "platform/presence.h"

namespace cv::inbox {
namespace {

using footage::InboxConf;
using footage::StampedText;
using testing::InboxTest;
using testing::now_secs;

TEST(InboxConfRecord, ReadsStrictlyAndWritesEverySixKeys) {
    auto read = [](const char* text) { return json::decode_text<InboxConf>(text); };
    EXPECT_EQ(read("{}").value(), InboxConf{});
    auto seventh = read(R"({"clip_off":true,"dirs":["/a"],"extra":{"x":1}})");
    ASSERT_TRUE(seventh);
    EXPECT_TRUE(seventh->clip_off);
    EXPECT_EQ(seventh->dirs, std::vector<std::string>{"/a"});
    EXPECT_EQ(read(R"({"orders":{"P":"/a","P":"/b"}})")->orders.at("P"), "/b");
    auto arr = read(R"([true,["/d"]])");
    ASSERT_TRUE(arr);
    EXPECT_TRUE(arr->clip_off);
    EXPECT_EQ(arr->dirs, std::vector<std::string>{"/d"});
    for (const char* bad :
         {R"({"dirs":["/a"],"dirs":[]})", R"({"hidden":[["id",1,2]]})", R"({"hidden":[["id"]]})",
          R"({"clip_off":null})", R"({"picked":[["/a",-1]]})", R"({"picked":[["/a",1.5]]})",
          R"({"off":[1]})", R"({"orders":{"P":null}})", R"([1,2,3,4,5,6,7])"})
        EXPECT_FALSE(read(bad)) << bad;

    InboxConf c;
    c.picked = {{"/clips/a.mp4", 1700000000}};
    EXPECT_EQ(
        json::encode(c),
        R"({"clip_off":false,"dirs":[],"orders":{},"picked":[["/clips/a.mp4",1700000000]],"off":[],"hidden":[]})");
}

class InboxSettingsFile : public InboxTest {};

TEST_F(InboxSettingsFile, AMalformedInboxValueCostsOnlyThatValue) {
    testing::write_bytes(state_dir() / "footage.json",
                         R"({"sources":["/a"],"inbox":{"clip_off":true,"hidden":[["x",1,2]]}})");
    rebuild();
    InboxConf want;
    want.clip_off = true;
    EXPECT_EQ(inbox_conf(), want) << "the bad list alone takes its default";
    EXPECT_EQ(footage::with_footage([](footage::FootageStore& s) { return s.conf.sources; }),
              std::vector<std::string>{"/a"});
    testing::write_bytes(state_dir() / "footage.json",
                         R"({"inbox":{"clip_off":true,"picked":[["/x.mp4",5]]}})");
    rebuild();
    EXPECT_TRUE(inbox_conf().clip_off);
    EXPECT_EQ(inbox_conf().picked, (std::vector<StampedText>{{"/x.mp4", 5}}));
}

TEST_F(InboxSettingsFile, AFileWithoutInboxKeysKeepsTheLibrary) {
    // Files written before the inbox existed, or by hand, leave keys out.
    for (const char* text : {R"({"sources":["/a"]})", R"({"sources":["/a"],"inbox":{}})",
                             R"({"sources":["/a"],"inbox":{"hidden":[["x",1]]}})"}) {
        testing::write_bytes(state_dir() / "footage.json", text);
        rebuild();
        EXPECT_TRUE(footage::with_footage([](footage::FootageStore& s) {
            return s.conf.sources == std::vector<std::string>{"/a"};
        })) << text;
        EXPECT_FALSE(inbox_conf().clip_off) << text;
        EXPECT_TRUE(inbox_conf().dirs.empty()) << text;
    }
}

class InboxSettings : public InboxTest {
  protected:
    InboxConf saved() {
        auto bytes = read_file(state_dir() / "footage.json");
        EXPECT_TRUE(bytes);
        auto doc = json::parse(bytes.value_or("{}"));
        return json::decode<InboxConf>((*doc)["inbox"]).value_or(InboxConf{});
    }
};

TEST_F(InboxSettings, SourceSwitchesAndTheClipSwitch) {
    ASSERT_TRUE(inbox_set_source("screen", false));
    ASSERT_TRUE(inbox_set_source("screen", false));
    EXPECT_EQ(saved().off, std::vector<std::string>{"screen"});
    ASSERT_TRUE(inbox_set_source("screen", true));
    EXPECT_TRUE(saved().off.empty());
    ASSERT_TRUE(inbox_set_source("clip", false));
    EXPECT_TRUE(saved().clip_off);
    EXPECT_TRUE(saved().off.empty());
    for (const char* bad : {"msg", "Screen", "", "drop"})
        EXPECT_EQ(inbox_set_source(bad, true).error(), "bad_args") << bad;
    inbox_set_clip(true);
    EXPECT_FALSE(saved().clip_off);
}

TEST_F(InboxSettings, AddedFoldersAndProjectFolders) {
    fs::path d = dir("Footage/New");
    ASSERT_TRUE(inbox_add_dir("  " + d.string() + "/ "));
    ASSERT_TRUE(inbox_add_dir(d.string() + "//"));
    EXPECT_EQ(saved().dirs, std::vector<std::string>{d.string()});
    EXPECT_EQ(inbox_add_dir((d / "none").string()).error(), "Папка не найдена");
    EXPECT_EQ(inbox_add_dir("").error(), "Папка не найдена");
    auto file = clip(d / "f.mp4");
    EXPECT_EQ(inbox_add_dir(file.string()).error(), "Папка не найдена");
    inbox_rm_dir(d.string() + "/");
    EXPECT_TRUE(saved().dirs.empty());
    inbox_rm_dir("/not/listed");

    EXPECT_EQ(inbox_set_order("   ", d.string()).error(), "Нет проекта DaVinci");
    EXPECT_EQ(inbox_set_order("P", (d / "none").string()).error(), "Папка не найдена");
    ASSERT_TRUE(inbox_set_order(" P ", d.string()));
    ASSERT_TRUE(inbox_set_order("Q", ""));
    EXPECT_EQ(saved().orders, (std::map<std::string, std::string>{{" P ", d.string()}, {"Q", ""}}));
}

TEST_F(InboxSettings, HidingKeepsTheFirstTimeExpiresOldEntriesAndTakes5000) {
    const uint64_t now = static_cast<uint64_t>(now_secs());
    auto dropped = clip(dir("Drops") / "kept.mp4");
    ASSERT_EQ(inbox_drop({dropped.string()}), 1u);
    std::string dropped_id = inbox_items().at(dropped.string()).id;
    change_conf([&](InboxConf& in) {
        in.hidden = {{"old", now - kHiddenExpirySecs},
                     {dropped_id, now - kHiddenExpirySecs - 9},
                     {"young", now - kHiddenExpirySecs + 100},
                     {"again", now - 100}};
    });
    inbox_hide({"again", "new", "new"});
    auto hidden = saved().hidden;
    std::vector<std::string> ids;
    for (const auto& h : hidden) ids.push_back(h.text);
    EXPECT_EQ(ids, (std::vector<std::string>{dropped_id, "young", "again", "new"}));
    EXPECT_EQ(hidden[2].at, now - 100) << "hiding again keeps the first time";

    std::vector<std::string> many;
    for (int i = 0; i < 6000; ++i) many.push_back("id" + std::to_string(i));
    inbox_hide(many);
    EXPECT_EQ(saved().hidden.size(), 4u + 5000u);
    inbox_unhide({"id0", "young", "not-hidden"});
    EXPECT_EQ(saved().hidden.size(), 4u + 4999u - 1u);
}

TEST_F(InboxSettings, DropsAreCheckedDedupedCappedAndShownAgain) {
    fs::path d = dir("Drops");
    auto a = clip(d / "a.mp4");
    std::vector<std::string> paths(49, (d / "none.mp4").string());
    paths.push_back(a.string());
    paths.push_back(clip(d / "b.mp4").string());  // the 51st is not looked at
    EXPECT_EQ(inbox_drop(paths), 1u);
    EXPECT_EQ(inbox_drop({a.string(), a.string() + "/"}), 1u) << "a trailing slash is no file";
    EXPECT_EQ(inbox_drop({a.string(), a.string()}), 2u);
    EXPECT_EQ(saved().picked.size(), 1u);
    EXPECT_EQ(inbox_drop({d.string(), clip(d / "t.txt").string()}), 0u);

    // A hidden file dropped again shows again.
    std::string id = inbox_items().at(a.string()).id;
    inbox_hide({id});
    EXPECT_FALSE(inbox_items().contains(a.string()));
    inbox_drop({a.string()});
    EXPECT_TRUE(inbox_items().contains(a.string()));

    // The 301st file pushes out the oldest; a deleted one leaves at the next drop.
    std::vector<std::string> batch;
    for (int i = 0; i < 300; ++i) {
        batch.push_back(clip(d / ("m" + std::to_string(i) + ".png")).string());
        if (batch.size() == 50) inbox_drop(std::exchange(batch, {}));
    }
    auto picked = saved().picked;
    EXPECT_EQ(picked.size(), 300u);
    EXPECT_EQ(picked.front().text, (d / "m0.png").string());
    fs::remove(d / "m0.png");
    inbox_drop({});
    EXPECT_EQ(saved().picked.front().text, (d / "m1.png").string());
}

TEST_F(InboxSettings, StateShowsTheProjectAndWherePicturesGo) {
    auto st = build_inbox_state();
    EXPECT_TRUE(json::encode(st).starts_with(
        R"({"project":"","guess":"","asked":false,"order":"","clip":true,"own":)"))
        << json::encode(st);
    EXPECT_EQ(st.clip_to, st.own);
    EXPECT_EQ(st.own, (exports() / "Скопированные картинки").string());
    EXPECT_EQ(st.days, 14u);

    fs::path work = dir("D/Work/Clip");
    set_timeline(Json{{"project", "P"},
                      {"segments", Json::array({Json{{"file", (work / "A/1.mov").string()}},
                                                Json{{"file", (work / "B/2.mov").string()}}})}});
    downloads();
    desktop();
    ASSERT_TRUE(inbox_set_order("P", work.string()));
    ASSERT_TRUE(inbox_set_source("order", false));
    st = build_inbox_state();
    EXPECT_EQ(st.project, "P");
    EXPECT_EQ(st.guess, work.string());
    EXPECT_TRUE(st.asked);
    EXPECT_EQ(st.order, work.string()) << "shown although switched off";
    EXPECT_EQ(st.clip_to, st.own);
    EXPECT_EQ(st.off, std::vector<std::string>{"order"});
    EXPECT_EQ(st.dl, downloads().string());
    EXPECT_EQ(st.desk, desktop().string());
    ASSERT_TRUE(inbox_set_source("order", true));
    EXPECT_EQ(build_inbox_state().clip_to, (work / "Вставки").string());
    ASSERT_TRUE(inbox_set_order("P", ""));
    st = build_inbox_state();
    EXPECT_TRUE(st.asked);
    EXPECT_EQ(st.order, "");
    EXPECT_TRUE(footage_inbox_state(true).is_null());
}

TEST_F(InboxSettings, CopiesIntoTheProjectsInsertsNeverOverAFile) {
    auto src = clip(downloads() / "x.mp4", 60, "the clip");
    refresh_inbox();
    std::string id = inbox_items().at(src.string()).id;
    EXPECT_EQ(inbox_copy("nope").error(), "Файл не найден");
    EXPECT_EQ(inbox_copy(id).error(), "DaVinci не подключён");
    set_timeline(Json{{"project", "P"}});
    reset_timeline_cache_for_tests();
    EXPECT_EQ(inbox_copy(id).error(), "Для этого проекта папка не выбрана");
    fs::path work = dir("Film");
    ASSERT_TRUE(inbox_set_order("P", work.string()));
    auto first = inbox_copy(id);
    ASSERT_TRUE(first) << first.error();
    auto second = inbox_copy(id);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*first, (work / "Вставки/x.mp4").string());
    EXPECT_EQ(*second, (work / "Вставки/x 2.mp4").string());
    EXPECT_EQ(read_file(*first).value(), "the clip");
    EXPECT_EQ(read_file(*second).value(), "the clip");
    // The plain name is taken first when it is free again.
    fs::remove(*first);
    EXPECT_EQ(inbox_copy(id).value(), *first);
    // A file gone from the disk: the system's text.
    fs::remove(src);
    auto gone = inbox_copy(id);
    ASSERT_FALSE(gone);
    EXPECT_NE(gone.error().find("(os error 2)"), std::string::npos) << gone.error();
}

// The project's folder on a drive that was unplugged since it was used: no
// copy lands in the empty folder left behind (that is the system disk), and
// clipboard pictures go to the program's own folder meanwhile.
TEST_F(InboxSettings, AProjectFolderOnAnUnpluggedDriveTakesNoCopy) {
    auto src = clip(downloads() / "x.mp4", 60, "the clip");
    refresh_inbox();
    const std::string id = inbox_items().at(src.string()).id;
    set_timeline(Json{{"project", "P"}});
    reset_timeline_cache_for_tests();
    const fs::path card = dir("media/CARD");
    const fs::path work = dir("media/CARD/Film");
    ASSERT_TRUE(inbox_set_order("P", work.string()));
    platform::set_mount_table_for_tests([card] {
        return std::vector<platform::MountEntry>{{card.string(), 7}};
    });
    ASSERT_TRUE(inbox_copy(id));
    EXPECT_EQ(clip_target_folder(), work / "Вставки");
    // Unplugged: its folder stays behind, empty.
    platform::set_mount_table_for_tests([] { return std::vector<platform::MountEntry>{}; });
    fs::remove_all(work / "Вставки");
    EXPECT_EQ(inbox_copy(id).error(), "Диск с папкой этого проекта не подключён");
    EXPECT_FALSE(fs::exists(work / "Вставки"));
    EXPECT_EQ(clip_target_folder(), own_clip_dir());
    platform::set_mount_table_for_tests(nullptr);
    platform::forget_points(work.string());
}

// A project folder that is not there (its drive unplugged and the mount
// point taken away before any copy let the presence service know it) is
// not made anew on the system disk.
TEST_F(InboxSettings, AProjectFolderThatIsNotThereIsNotMadeAnew) {
    auto src = clip(downloads() / "x.mp4", 60, "the clip");
    refresh_inbox();
    const std::string id = inbox_items().at(src.string()).id;
    set_timeline(Json{{"project", "P"}});
    reset_timeline_cache_for_tests();
    const fs::path card = dir("media/CARD2");
    const fs::path work = dir("media/CARD2/Film");
    ASSERT_TRUE(inbox_set_order("P", work.string()));
    fs::remove_all(card);
    EXPECT_EQ(inbox_copy(id).error(), "Папка этого проекта не найдена");
    EXPECT_FALSE(fs::exists(card));
    EXPECT_EQ(clip_target_folder(), own_clip_dir());
}

}  // namespace
}  // namespace cv::inbox
