// Loose files: the folder peek and the thumbnail batches that feed the
// worker's queue.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "footage/cache_files.h"
#include "footage/media.h"
#include "previews/peek.h"
#include "previews/test_support.h"
#include "previews/thumbs.h"

namespace cv::previews {
namespace {

using footage::FootageStore;
using footage::testing::write_bytes;
using footage::testing::write_clip;

class Loose : public testing::PreviewTest {
  protected:
    // The item's id, and the key a loose file's poster is kept under.
    std::string id_of(const fs::path& p) { return footage::footage_item_id(p.string()); }
    std::string key_of(const fs::path& p) {
        return footage::footage_content_id(p.string(), fs::file_size(p), 1'700'000'000);
    }
    fs::path clip(const fs::path& p, std::string_view bytes = "clip") {
        write_clip(p, bytes, 1'700'000'000);
        return p;
    }
    std::vector<std::string> queued() {
        return footage::with_footage([](FootageStore& s) {
            std::vector<std::string> out;
            for (auto& j : s.thumb_queue) out.push_back(j.path);
            return out;
        });
    }
    // "path err" per footage-thumb, in order.
    std::vector<std::string> answers() {
        std::vector<std::string> out;
        for (auto& e : events_.named("footage-thumb"))
            out.push_back(e.payload["path"].get<std::string>() + " " +
                          e.payload["err"].get<std::string>());
        return out;
    }
};

TEST_F(Loose, PeekListsMediaSortedByFolderThenNameWithKnownPosters) {
    fs::path root = dir("peek");
    auto b = clip(root / "b.MP4");
    auto a = clip(root / "a.png");
    auto deep = clip(root / "sub/z/c.mov");
    auto lib = clip(root / "sub/d.mkv");
    clip(root / "notes.txt");
    clip(root / ".hidden.mov");
    write_bytes(root / "empty.mov", "");
    write_bytes(cache_dir() / "posters" / (key_of(b) + ".webp"), "poster");
    // A library item of the same id with a poster of its own, and one whose
    // poster file has gone.
    fs::path lib_poster = home_ / "elsewhere.webp";
    write_bytes(lib_poster, "p");
    footage::with_footage([&](FootageStore& s) {
        s.items[id_of(lib)].poster = lib_poster.string();
        s.items[id_of(deep)].poster = (home_ / "gone.webp").string();
    });

    for (std::string arg : {root.string(), "  " + root.string() + "//  "}) {
        auto r = peek_folder(arg);
        ASSERT_TRUE(r) << r.error();
        std::vector<std::string> rows;
        for (auto& e : *r) rows.push_back(e.dir + "|" + e.name + "|" + e.ext + "|" + e.poster);
        EXPECT_EQ(rows, (std::vector<std::string>{
                            "|a|png|",
                            "|b|mp4|" + (cache_dir() / "posters" / (key_of(b) + ".webp")).string(),
                            "sub|d|mkv|" + lib_poster.string(),
                            "sub/z|c|mov|",
                        }));
        EXPECT_TRUE((*r)[0].still);
        EXPECT_FALSE((*r)[1].still);
        EXPECT_EQ((*r)[1].id, id_of(b));
        EXPECT_EQ((*r)[1].size, 4u);
    }
    // Peeking reads only.
    EXPECT_TRUE(events_.all().empty());
    EXPECT_EQ(json::dump(json::to_json((*peek_folder(root.string()))[0])),
              R"({"id":")" + id_of(a) + R"(","path":")" + a.string() +
                  R"(","name":"a","dir":"","ext":"png","size":4,"still":true,"poster":""})");
}

TEST_F(Loose, PeekRefusesWhatIsNoFolderAndStopsAtItsLimit) {
    fs::path file = clip(home_ / "one.mov");
    for (std::string arg :
         {std::string(""), std::string("   "), file.string(), (home_ / "missing").string()}) {
        auto r = peek_folder(arg);
        ASSERT_FALSE(r) << arg;
        EXPECT_EQ(r.error(), "Папка не найдена");
    }
    fs::path many = dir("many");
    for (size_t i = 0; i < kPeekFileLimit + 30; ++i)
        write_bytes(many / ("f" + std::to_string(i) + ".jpg"), "x");
    auto r = peek_folder(many.string());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), kPeekFileLimit);
    EXPECT_TRUE(
        std::is_sorted(r->begin(), r->end(), [](auto& x, auto& y) { return x.name < y.name; }));
}

TEST_F(Loose, ThumbsAnswerWhatTheyCanAndQueueTheRestAtTheHead) {
    fs::path root = dir("loose");
    auto cached = clip(root / "cached.MOV");
    auto fresh = clip(root / "fresh.mp4");
    auto other = clip(root / "other.jpg");
    write_bytes(cache_dir() / "posters" / (key_of(cached) + ".webp"), "poster");
    fs::create_directories(root / "folder.mov");
    write_bytes(root / "zero.mov", "");
    clip(root / "noext");
    clip(root / "text.txt");
    footage::with_footage([](FootageStore& s) { s.thumb_queue = {{"old", "/old.mov"}}; });

    queue_thumbs({(root / "folder.mov").string(), (root / "zero.mov").string(),
                  (root / "noext").string(), (root / "missing.mov").string(),
                  (root / "text.txt").string(), cached.string(), fresh.string(), other.string(),
                  fresh.string(), cached.string()});
    auto t = events_.named("footage-thumb");
    ASSERT_EQ(t.size(), 7u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(t[i].payload["id"], "");
        EXPECT_EQ(t[i].payload["err"], "not_found");
    }
    EXPECT_EQ(
        json::dump(t[5].payload),
        R"({"path":")" + cached.string() + R"(","id":")" + key_of(cached) + R"(","poster":")" +
            (cache_dir() / "posters" / (key_of(cached) + ".webp")).string() + R"(","err":""})");
    EXPECT_EQ(t[6].payload["path"], cached.string());  // asked twice, answered twice
    EXPECT_EQ(queued(), (std::vector<std::string>{fresh.string(), other.string(), "/old.mov"}));
    EXPECT_TRUE(
        footage::with_footage([](FootageStore& s) { return s.thumbs_asked_at.has_value(); }));

    // A newer batch moves its files up, once each; the running one is not
    // queued again.
    footage::with_footage([&](FootageStore& s) { s.current_thumb = key_of(fresh); });
    queue_thumbs({other.string(), fresh.string()});
    EXPECT_EQ(queued(), (std::vector<std::string>{other.string(), fresh.string(), "/old.mov"}));

    cancel_thumbs();
    EXPECT_TRUE(queued().empty());
    EXPECT_FALSE(
        footage::with_footage([](FootageStore& s) { return s.thumbs_asked_at.has_value(); }));
}

TEST_F(Loose, WithoutAnEngineUsableFilesAnswerNotInstalledWithTheirId) {
    env_.set("CV_FOOT_PY", (home_ / "no-python").string());
    auto f = clip(home_ / "a.webm");
    queue_thumbs({f.string()});
    auto t = events_.named("footage-thumb");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].payload["id"], key_of(f));
    EXPECT_EQ(t[0].payload["err"], "not_installed");
    EXPECT_TRUE(queued().empty());
}

TEST_F(Loose, PathsPastTheLimitsAreAnsweredAsDroppedSoNoTileWaits) {
    fs::path root = dir("lots");
    std::vector<std::string> batch;
    for (size_t i = 0; i < kThumbBatchMax + 1; ++i)
        batch.push_back(clip(root / ("c" + std::to_string(i) + ".mov")).string());
    queue_thumbs(batch);
    EXPECT_EQ(queued().size(), kThumbBatchMax);
    EXPECT_EQ(answers(), (std::vector<std::string>{batch.back() + " dropped"}));

    // A second batch pushes the oldest waiting job off the end.
    events_.clear();
    auto extra = clip(root / "extra.mov");
    queue_thumbs({extra.string()});
    EXPECT_EQ(queued().size(), kThumbQueueMax);
    EXPECT_EQ(queued().front(), extra.string());
    EXPECT_EQ(answers(), (std::vector<std::string>{batch[kThumbBatchMax - 1] + " dropped"}));
}

TEST_F(Loose, ACancelEmptiesTheQueueButTheRunningPosterStillArrives) {
    const fs::path gate = home_ / "answer now";
    use_fake("", 0, gate.string());
    fs::path root = dir("cancel");
    std::vector<std::string> batch;
    for (int i = 0; i < 3; ++i)
        batch.push_back(clip(root / ("c" + std::to_string(i) + ".mov")).string());
    queue_thumbs(batch);
    auto pass = std::async(std::launch::async, [] { return preview_worker_pass(); });
    // The first poster is with the service, which holds its answer.
    while (requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cancel_thumbs();
    footage::testing::write_bytes(gate.string(), "");
    EXPECT_EQ(pass.get(), PassOutcome::thumb);
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(preview_worker_pass(), PassOutcome::idle);
    EXPECT_EQ(answers(), (std::vector<std::string>{batch[0] + " "}));
}

}  // namespace
}  // namespace cv::previews
