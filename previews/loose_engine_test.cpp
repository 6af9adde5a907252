// Loose files and stock clips on the engine the program carries: posters of
// a folder's files come through the commands and the worker's thread, and a
// stock clip from a local host becomes an item with poster, strip and sheet.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>

#include "footage/cache_files.h"
#include "footage/media.h"
#include "previews/queue.h"
#include "previews/stock.h"
#include "previews/test_support.h"
#include "previews/worker.h"
#include "service/http.h"
#include "testing/fake_download_host/fake_download_host.h"

namespace cv::previews {
namespace {

using namespace std::chrono_literals;
using footage::FootageStore;

using testing::call;

// An H.264 clip of the test picture; answers its path.
std::string make_clip(const fs::path& out, int seconds = 2) {
    testing::make_clip(out, {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, seconds);
    return out.string();
}

class LooseEngine : public testing::PreviewTest {
  protected:
    void SetUp() override {
        testing::PreviewTest::SetUp();
        env_.set("CV_FOOT_PY", std::nullopt);
        env_.set("CV_FOOT_SCRIPT", std::nullopt);
        install_footage_previews();
        start_preview_service_guard();
        start_preview_worker_thread();
    }
    void TearDown() override {
        set_stock_hooks({});
        testing::PreviewTest::TearDown();
    }
    std::map<std::string, Json> thumbs_by_path() {
        std::map<std::string, Json> out;
        for (auto& e : events_.named("footage-thumb"))
            out[e.payload["path"].get<std::string>()] = e.payload;
        return out;
    }
};

TEST_F(LooseEngine, ThumbsAnswerKnownPostersAtOnceAndTheRestAsTheWorkerMakesThem) {
    fs::path root = dir("loose");
    auto a = make_clip(root / "a.mp4");
    auto b = make_clip(root / "b.mp4");
    footage::testing::write_bytes(root / "notes.txt", "text");
    auto peek = json::parse(call("footage_peek", R"({"path":")" + root.string() + R"("})"));
    ASSERT_TRUE(peek && peek->size() == 2) << call("footage_peek", "{}");
    // A loose file's poster is kept under the key of its present content.
    struct stat st {};
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    const std::string id_a =
        footage::footage_content_id(a, uint64_t(st.st_size), uint64_t(st.st_mtim.tv_sec));
    footage::testing::write_bytes(footage::poster_path(cache_dir(), id_a), "made earlier");

    std::string paths =
        R"({"paths":[")" + a + R"(",")" + b + R"(",")" + (root / "notes.txt").string() + R"("]})";
    EXPECT_EQ(call("footage_thumbs", paths), "null");
    auto now = thumbs_by_path();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[a]["poster"], footage::poster_path(cache_dir(), id_a).string());
    EXPECT_EQ(now[(root / "notes.txt").string()]["err"], "not_found");

    ASSERT_TRUE(events_.wait_for(
        [](auto& ev) {
            for (auto& e : ev)
                if (e.name == "footage-thumb" && e.payload.contains("dur")) return true;
            return false;
        },
        120s));
    auto made = thumbs_by_path()[b];
    EXPECT_EQ(made["err"], "");
    EXPECT_TRUE(fs::exists(made["poster"].get<std::string>()));
    EXPECT_NEAR(made["dur"].get<double>(), 2.0, 0.1);
    // The next peek finds the new poster.
    auto again = json::parse(call("footage_peek", R"({"path":")" + root.string() + R"("})"));
    EXPECT_EQ((*again)[1]["poster"], made["poster"]);
}

TEST_F(LooseEngine, AStockClipFromALocalHostBecomesAnItemAndIsDownloadedOnce) {
    cv::testing::FakeHost host;
    auto clip = make_clip(home_ / "stock-src.mp4", 3);
    cv::testing::FakeFile file;
    file.bytes = cv::testing::read_text(clip);
    file.throttle_chunk = 65536;  // slow enough that the second call comes while it runs
    file.throttle_pause_ms = 20;
    host.put("/clip.mp4", file);
    const std::string url = host.base() + "/clip.mp4";
    set_stock_hooks({
        [url](const std::string& u) { return u == url ? std::optional(url) : std::nullopt; },
        [](const std::string& u, const std::string& part,
           bool) -> std::expected<uint64_t, StockDownloadError> {
            auto r = service::http_get(service::default_blocking_client(), u);
            if (!r || r->status != 200)
                return std::unexpected(
                    StockDownloadError{r ? "HTTP " + std::to_string(r->status) : r.error(), true});
            std::ofstream(part, std::ios::binary) << r->body;
            return r->body.size();
        },
        [] { return std::optional<bool>(); },
        [](bool) {},
    });
    auto one = std::async(std::launch::async, [&] { return prepare_stock_preview("px-1", url); });
    auto two = std::async(std::launch::async, [&] { return prepare_stock_preview("px-1", url); });
    auto a = one.get(), b = two.get();
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(host.requests_for("/clip.mp4").size(), 1u);
    EXPECT_TRUE(a->ready);
    EXPECT_EQ(a->w, 320u);
    EXPECT_TRUE(fs::exists(a->poster));
    EXPECT_TRUE(fs::exists(a->sprite));
    ASSERT_TRUE(a->scrub);
    EXPECT_TRUE(fs::exists(a->scrub->sheet));
    EXPECT_EQ(a->path, (cache_dir() / "stock/px-1.mp4").string());
}

}  // namespace
}  // namespace cv::previews
