// The queue's commands on items of a hand-written probe: the start's
// checks and item, retry, cancel, remove and clear, with the worker held
// where the test reads the queue itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "core/files.h"
#include "linkdl/commands.h"
#include "linkdl/download.h"
#include "linkdl/probe.h"
#include "linkdl/state.h"
#include "linkdl/test_support.h"
#include "linkdl/url.h"

namespace cv::linkdl {
namespace {

using test::LinkHome;
using test::opts_of;
using namespace std::chrono_literals;

const std::string kLink = "https://video.example.com/watch?v=1";

// A probe in the cache as the probe leaves it.
std::string cache_probe(const Json& info) {
    const std::string key = link_key(kLink);
    fs::create_directories(link_cache_file(key).parent_path());
    write_file_direct(link_cache_file(key), json::dump(info));
    return key;
}

Json sample_info(double duration = 60) {
    Json f1 = {{"format_id", "137"},  {"vcodec", "avc1.640028"},
               {"acodec", "none"},    {"height", 1080},
               {"width", 1920},       {"url", "https://cdn.example/137"},
               {"protocol", "https"}, {"ext", "mp4"}};
    Json f2 = {{"format_id", "136"},  {"vcodec", "avc1.4d401f"},
               {"acodec", "none"},    {"height", 720},
               {"width", 1280},       {"url", "https://cdn.example/136"},
               {"protocol", "https"}, {"ext", "mp4"}};
    Json a = {{"format_id", "140"},    {"vcodec", "none"},
              {"acodec", "mp4a.40.2"}, {"url", "https://cdn.example/140"},
              {"protocol", "https"},   {"ext", "m4a"}};
    return {{"id", "1"},
            {"title", "Клип"},
            {"uploader", "Автор"},
            {"channel", ""},
            {"duration", duration},
            {"webpage_url", kLink},
            {"extractor_key", "Generic"},
            {"formats", Json::array({f1, f2, a})}};
}

uint64_t mtime_ns(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ull +
           static_cast<uint64_t>(st.st_mtim.tv_nsec);
}

struct Queue : ::testing::Test {
    LinkHome home;
    void SetUp() override {
        home.place_tools();
        hold_link_worker_for_tests(true);
    }
    void TearDown() override { hold_link_worker_for_tests(false); }
};

TEST_F(Queue, StartChecksTheKeyAndTheSegmentAndBuildsTheItem) {
    const std::string gone =
        R"({"err":"gone","err_text":"Разбор ссылки устарел — вставьте ссылку ещё раз","why":""})";
    for (auto bad : {"0123456789abcde", "0123456789abcdef0", "0123456789abcdeg", "../../../etc/x"})
        EXPECT_EQ(enqueue_link_download(bad, {}).error(), gone) << bad;
    EXPECT_EQ(enqueue_link_download("0123456789abcdef", {}).error(), gone);  // never probed

    const std::string key = cache_probe(sample_info());
    fs::create_directories(linkdl_dir() / "thumbs");
    write_file_direct(linkdl_dir() / "thumbs" / (key + ".webp"), "w");
    write_file_direct(linkdl_dir() / "thumbs" / (key + ".jpg"), "j");
    struct Seg {
        std::optional<double> from, to;
        bool ok;
        double f, t;
    } segs[] = {{-5.0, 20.0, true, 0, 20},
                {{}, 90.0, true, 0, 60},
                {30.0, {}, true, 30, 60},
                {10.0, 10.04, false, 0, 0},
                {10.0, 10.06, true, 10, 10.06}};
    for (auto s : segs) {
        auto item = enqueue_link_download(key, opts_of(0, false, s.from, s.to));
        ASSERT_EQ(item.has_value(), s.ok) << s.from.value_or(-1) << " " << s.to.value_or(-1);
        if (!s.ok) {
            EXPECT_EQ(item.error(),
                      R"({"err":"unknown","err_text":"Конец отрезка должен быть позже начала"})");
            continue;
        }
        EXPECT_DOUBLE_EQ(*item->from, s.f);
        EXPECT_DOUBLE_EQ(*item->to, s.t);
    }
    auto item = enqueue_link_download(key, opts_of(900, false, {}, {}, "  Мой  клип "));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->url, kLink);
    EXPECT_EQ(item->title, "Клип");
    EXPECT_EQ(item->channel, "Автор");
    EXPECT_EQ(item->duration, 60);
    EXPECT_EQ(item->quality, 900u);
    EXPECT_EQ(item->label, "720p");
    EXPECT_EQ(item->name, "Мой  клип");
    EXPECT_EQ(item->thumb, (linkdl_dir() / "thumbs" / (key + ".jpg")).string());
    EXPECT_FALSE(item->from || item->to);
    EXPECT_EQ(item->state, "queued");
    EXPECT_EQ(item->stage, "В очереди");
    auto other = enqueue_link_download(key, opts_of());
    EXPECT_NE(other->id, item->id);
    EXPECT_EQ(other->label, "1080p");
    // Newest first, every start queued in order.
    EXPECT_EQ(link_items().front().id, other->id);
}

TEST_F(Queue, CancelRetryRemoveAndClear) {
    const std::string key = cache_probe(sample_info());
    auto a = enqueue_link_download(key, opts_of());
    auto b = enqueue_link_download(key, opts_of());
    ASSERT_TRUE(a && b);
    const fs::path dir = link_download_dir();
    fs::create_directories(link_work_folder(dir, a->id));

    for (auto bad : {"", "xyz", "0123456789abcdef0123456789abcdef0"})
        EXPECT_EQ(linkdl_cancel(bad).error(), "bad_args") << bad;
    const size_t before = home.events("linkdl-item").size();
    ASSERT_TRUE(linkdl_cancel(a->id));
    auto canceled = find_link_item(a->id);
    EXPECT_EQ(canceled->state, "canceled");
    EXPECT_EQ(canceled->err, "canceled");
    EXPECT_EQ(canceled->err_text, "Отменено");
    EXPECT_EQ(canceled->stage, "");
    EXPECT_FALSE(fs::exists(link_work_folder(dir, a->id)));
    EXPECT_EQ(home.events("linkdl-item").size(), before + 1);
    EXPECT_FALSE(is_link_canceled(a->id));
    ASSERT_TRUE(linkdl_cancel(a->id));  // again: nothing
    EXPECT_EQ(home.events("linkdl-item").size(), before + 1);
    // The queue keeps the other one only.
    EXPECT_EQ(next_link_job(0ms), b->id);
    EXPECT_EQ(next_link_job(0ms), std::nullopt);

    // A running item (taken by the worker) gets the mark and no event.
    update_link_item(
        b->id, [](LdItem& i) { i.state = "download"; }, Publish::final);
    const size_t running = home.events("linkdl-item").size();
    ASSERT_TRUE(linkdl_cancel(b->id));
    EXPECT_TRUE(is_link_canceled(b->id));
    EXPECT_EQ(home.events("linkdl-item").size(), running);
    EXPECT_EQ(linkdl_retry(b->id)->state, "download");  // running: unchanged
    // A well-formed id nobody has: answered, and no mark left behind for good.
    ASSERT_TRUE(linkdl_cancel("abc"));
    EXPECT_FALSE(is_link_canceled("abc"));

    // Retry of the cancelled one: same id, queued again, mark gone.
    track_running_link_job(a->id, true);
    auto again = linkdl_retry(a->id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, a->id);
    EXPECT_EQ(again->state, "queued");
    EXPECT_EQ(again->stage, "В очереди");
    EXPECT_EQ(again->err_text, "");
    EXPECT_FALSE(is_link_canceled(a->id));
    EXPECT_EQ(next_link_job(0ms), a->id);
    EXPECT_EQ(linkdl_retry("ffff").error(), "no_item");

    // A finished one: a new item in front, the old one stays.
    const fs::path file = dir / "Клип.mp4";
    fs::create_directories(dir);
    write_file_direct(file, "movie");
    update_link_item(
        a->id,
        [&](LdItem& i) {
            i.state = "done";
            i.path = file.string();
            i.size = 5;
            i.file_time = mtime_ns(file);
        },
        Publish::final);
    auto fresh = linkdl_retry(a->id);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->id, a->id);
    EXPECT_EQ(fresh->path, "");
    EXPECT_EQ(fresh->size, 0u);
    EXPECT_EQ(link_items().front().id, fresh->id);
    EXPECT_EQ(find_link_item(a->id)->state, "done");

    // Remove: active ones leave the queue with a mark; the file goes only
    // while it is still this item's own.
    linkdl_remove({fresh->id, "not hex!", fresh->id}, false);
    EXPECT_FALSE(find_link_item(fresh->id));
    EXPECT_TRUE(is_link_canceled(fresh->id));
    EXPECT_EQ(next_link_job(0ms), std::nullopt);

    write_file_direct(file, "a later download of the same name");
    linkdl_remove({a->id}, true);
    EXPECT_FALSE(find_link_item(a->id));
    EXPECT_TRUE(fs::exists(file));

    auto c = enqueue_link_download(key, opts_of());
    update_link_item(
        c->id,
        [&](LdItem& i) {
            i.state = "done";
            i.path = file.string();
            i.size = fs::file_size(file);
            i.file_time = mtime_ns(file);
        },
        Publish::final);
    linkdl_remove({c->id}, true);
    EXPECT_FALSE(fs::exists(file));

    // Clear: finished items and their folders go; waiting and running stay.
    auto d = enqueue_link_download(key, opts_of());
    auto e = enqueue_link_download(key, opts_of());
    update_link_item(
        e->id, [](LdItem& i) { i.state = "error"; }, Publish::final);
    fs::create_directories(link_work_folder(dir, e->id));
    linkdl_clear_history();
    std::vector<std::string> left;
    for (const auto& i : link_items()) left.push_back(i.id);
    EXPECT_EQ(left, (std::vector<std::string>{d->id, b->id}));
    EXPECT_FALSE(fs::exists(link_work_folder(dir, e->id)));
    auto saved = read_link_history(read_file(link_history_path()).value_or(""));
    EXPECT_EQ(saved->history.items.size(), 2u);
}

TEST_F(Queue, ACancelOfAQueuedItemTheWorkerHasTakenStopsItsJobToo) {
    const std::string key = cache_probe(sample_info());
    auto a = enqueue_link_download(key, opts_of());
    ASSERT_TRUE(a);
    // The worker took the id, the item still says "queued".
    ASSERT_EQ(next_link_job(0ms), a->id);
    const fs::path work = link_work_folder(link_download_dir(), a->id);
    fs::create_directories(work);
    ASSERT_TRUE(linkdl_cancel(a->id));
    EXPECT_EQ(find_link_item(a->id)->state, "canceled");
    EXPECT_TRUE(is_link_canceled(a->id));  // the job sees it
    EXPECT_TRUE(fs::exists(work));         // the job may still write there
    link_download_job(a->id);
    EXPECT_FALSE(is_link_canceled(a->id));
    EXPECT_FALSE(fs::exists(work));
    EXPECT_EQ(find_link_item(a->id)->state, "canceled");
}

}  // namespace
}  // namespace cv::linkdl
