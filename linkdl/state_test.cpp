// The downloader state: its build from linkdl.json (interrupted items, the
// cap, unreadable files kept aside), inserting and the history cap, the
// rate limit of "linkdl-item", ordered saves and the cancel set.
#include "linkdl/state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/files.h"
#include "core/folders.h"
#include "linkdl/test_support.h"

namespace cv::linkdl {
namespace {

namespace fs = std::filesystem;
using test::LinkHome;

LdItem item(std::string id, std::string state) {
    LdItem i;
    i.id = std::move(id);
    i.state = std::move(state);
    return i;
}

std::string history_text() {
    return read_file(link_history_path()).value_or("");
}

void write_history(const std::string& text) {
    fs::create_directories(link_history_path().parent_path());
    std::ofstream(link_history_path()) << text;
}

class LinkState : public ::testing::Test {
  protected:
    LinkHome home;
    // These read the queue themselves: the download worker stays off it.
    void SetUp() override { hold_link_worker_for_tests(true); }
    void TearDown() override { hold_link_worker_for_tests(false); }
};

TEST_F(LinkState, StartsEmptyAndWritesTheFileAtOnce) {
    stamp_ytdlp_check();  // before the build: nothing
    EXPECT_FALSE(fs::exists(link_history_path()));
    link_downloader_state();
    const std::string dir = path_to_string(exports_root() / "Скачанное");
    EXPECT_EQ(link_download_dir(), dir);
    EXPECT_EQ(link_folder_slot(), fs::path(dir));
    EXPECT_EQ(history_text(), R"({"dir":")" + dir + R"(","upd":0,"items":[]})");
    EXPECT_EQ(linkdl_dir(), home.tmp / "local/Corvanta/Lumbrook/Studio/linkdl");
    EXPECT_EQ(link_cache_file("0123456789abcdef"), linkdl_dir() / "cache/0123456789abcdef.json");
}

TEST_F(LinkState, LoadsAtMost500AndMarksUnfinishedOnesInterrupted) {
    LinkHistory h;
    h.dir = "/videos";
    for (int i = 0; i < 600; ++i) {
        LdItem it = item("id" + std::to_string(i), i % 3 == 0 ? "download" : "done");
        it.pct = 0.5;
        it.got = 7;
        it.speed = 100;
        it.stage = "Скачиваю";
        h.items.push_back(it);
    }
    write_history(write_link_history(h));
    link_downloader_state();
    auto items = link_items();
    ASSERT_EQ(items.size(), 500u);
    EXPECT_EQ(items.front().id, "id0");
    EXPECT_EQ(items.front().state, "error");
    EXPECT_EQ(items.front().err, "interrupted");
    EXPECT_EQ(items.front().err_text, kInterruptedText);
    EXPECT_EQ(items.front().stage, "");
    EXPECT_EQ(items.front().speed, 0.0);
    EXPECT_EQ(items.front().pct, 0.5);
    EXPECT_EQ(items.front().got, 7u);
    EXPECT_EQ(items[1].state, "done");
    EXPECT_EQ(link_download_dir(), "/videos");
    auto reread = read_link_history(history_text());
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->history.items.size(), 500u);
    EXPECT_EQ(reread->history.items.front().err, "interrupted");
}

TEST_F(LinkState, UnreadableFilesAreKeptAsideAndABrokenItemLosesNoOther) {
    write_history("not json");
    link_downloader_state();
    EXPECT_TRUE(link_items().empty());
    EXPECT_EQ(read_file(link_history_path().string() + ".bad").value_or(""), "not json");

    reset_link_state_for_tests();
    const std::string broken = R"({"dir":"/d","items":[{"id":"a","state":"done"},)"
                               R"({"id":"b","got":1.5},{"id":"c","state":"error"}]})";
    write_history(broken);
    link_downloader_state();
    auto items = link_items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "a");
    EXPECT_EQ(items[1].id, "c");
    EXPECT_EQ(read_file(link_history_path().string() + ".2.bad").value_or(""), broken);
}

TEST_F(LinkState, InsertingKeepsIdsUniqueAndCapsOnlyFinishedItems) {
    link_downloader_state();
    upsert_link_item(item("a", "queued"), true);
    upsert_link_item(item("b", "queued"), true);
    upsert_link_item(item("a", "queued"), true);
    auto items = link_items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "a");
    EXPECT_EQ(next_link_job(std::chrono::milliseconds(0)), "a");
    EXPECT_EQ(next_link_job(std::chrono::milliseconds(0)), "b");
    EXPECT_EQ(next_link_job(std::chrono::milliseconds(0)), "a");
    EXPECT_EQ(next_link_job(std::chrono::milliseconds(0)), std::nullopt);

    for (auto [state, expect] : {std::pair{"done", 500u}, std::pair{"queued", 501u}}) {
        reset_link_state_for_tests();
        LinkHistory h;
        for (int i = 0; i < 500; ++i) h.items.push_back(item("old" + std::to_string(i), state));
        write_history(write_link_history(h));
        link_downloader_state();
        if (std::string(state) == "queued") {
            // Loaded unfinished items become "error"; make them run again.
            for (int i = 0; i < 500; ++i)
                update_link_item(
                    "old" + std::to_string(i), [](LdItem& x) { x.state = "queued"; },
                    Publish::final);
        }
        upsert_link_item(item("new", "queued"), true);
        items = link_items();
        EXPECT_EQ(items.size(), expect) << state;
        EXPECT_EQ(items.front().id, "new");
        if (expect == 500u) {
            EXPECT_EQ(items.back().id, "old498");
        }
    }
}

TEST_F(LinkState, ProgressEventsAreRateLimitedPerItem) {
    auto now = std::chrono::steady_clock::now();
    set_link_steady_clock([&] { return now; });
    link_downloader_state();
    upsert_link_item(item("a", "download"), true);
    auto count = [&] { return home.events("linkdl-item").size(); };
    auto progress = [&](double pct) {
        update_link_item(
            "a", [&](LdItem& x) { x.pct = pct; }, Publish::progress);
    };
    progress(0.1);
    const size_t first = count();
    now += std::chrono::milliseconds(50);
    progress(0.2);
    EXPECT_EQ(count(), first);
    now += std::chrono::milliseconds(200);
    progress(0.3);
    EXPECT_EQ(count(), first + 1);
    const std::string saved = history_text();
    now += std::chrono::milliseconds(10);
    progress(0.4);  // plain progress never touches the file
    EXPECT_EQ(history_text(), saved);
    update_link_item(
        "a", [](LdItem& x) { x.stage = "Склеиваю картинку и звук"; }, Publish::progress);
    EXPECT_EQ(count(), first + 2);
    EXPECT_NE(history_text().find("Склеиваю"), std::string::npos);
    EXPECT_EQ(home.events("linkdl-item").back().payload["pct"], 0.4);
    EXPECT_FALSE(update_link_item(
        "missing", [](LdItem&) {}, Publish::final));
}

TEST_F(LinkState, SavesFromManyThreadsLeaveTheNewestSnapshot) {
    link_downloader_state();
    upsert_link_item(item("a", "download"), true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 40; ++i)
                update_link_item(
                    "a",
                    [&](LdItem& x) {
                        x.got += 1;
                        x.stage = std::to_string(t * 100 + i);
                    },
                    Publish::final);
        });
    for (auto& th : threads) th.join();
    auto file = read_link_history(history_text());
    ASSERT_TRUE(file);
    ASSERT_EQ(file->history.items.size(), 1u);
    EXPECT_EQ(file->history.items[0], *find_link_item("a"));
    EXPECT_EQ(file->history.items[0].got, 240u);
}

TEST_F(LinkState, CancelMarks) {
    EXPECT_FALSE(track_running_link_job("x", true));
    EXPECT_TRUE(track_running_link_job("x", true));
    EXPECT_TRUE(is_link_canceled("x"));
    EXPECT_TRUE(track_running_link_job("x", false));
    EXPECT_FALSE(track_running_link_job("x", false));
    EXPECT_FALSE(is_link_canceled("x"));
}

TEST(LinkFolders, WithoutADataRootTheTemporaryFolderIsUsed) {
    cv::testing::ScopedEnv env{
        {"LOCALAPPDATA", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}};
    if (studio_data_dir()) GTEST_SKIP() << "the data root has another fallback here";
    EXPECT_EQ(linkdl_dir(), fs::temp_directory_path() / "Corvanta" / "linkdl");
}

}  // namespace
}  // namespace cv::linkdl
