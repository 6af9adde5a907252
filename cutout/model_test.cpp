// The model download against the fake download host, and the delete.
#include "cutout/model.h"

#include <gtest/gtest.h>

#include <future>

#include "cutout/foundation.h"
#include "cutout/test_support.h"
#include "service/identity.h"
#include "testing/fake_download_host/fake_download_host.h"

namespace cv::cutout {
namespace {

using cv::testing::FakeFile;
using cv::testing::FakeHost;
using test::read_text;
using test::write_text;

constexpr const char* kServicePath = "/studio/modules/cutout/birefnet_general.onnx";
constexpr const char* kReleasePath = "/release/BiRefNet-general-epoch_244.onnx";

std::string model_bytes() {
    std::string s(300'000, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return s;
}

class CutoutModel : public test::CutoutFixture {
  protected:
    void SetUp() override {
        CutoutFixture::SetUp();
        env_.set("CV_API_BASE", host.base());
        ModelDownloadSettings s;
        s.digest = service::sha256_hex(model_bytes());
        s.release_url = host.base() + kReleasePath;
        s.connect_timeout = std::chrono::seconds(5);
        s.total_timeout = std::chrono::seconds(20);
        set_model_download_settings_for_tests(s);
    }
    void tune(const std::function<void(ModelDownloadSettings&)>& change) {
        auto s = model_download_settings();
        change(s);
        set_model_download_settings_for_tests(s);
    }
    fs::path model() const { return data_root / "models" / kModelName; }
    fs::path part() const { return data_root / "models" / (std::string(kModelName) + ".part"); }
    FakeFile good() const {
        FakeFile f;
        f.bytes = model_bytes();
        return f;
    }
    FakeHost host;
    cv::testing::ScopedEnv env_;
};

TEST_F(CutoutModel, InstalledModelAnswersAtOnce) {
    install_model();
    auto r = cutout_model_get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["model"], true);
    EXPECT_EQ((*r)["modelSize"], kModelSize);
    EXPECT_TRUE(host.requests().empty());
    cutout_model_busy() = true;  // not even looked at
    EXPECT_TRUE(cutout_model_get());
}

TEST_F(CutoutModel, DownloadsFromTheServiceAndChecksTheDigest) {
    host.put(kServicePath, good());
    write_text(data_root / "models" / "cutout.onnx", "old");
    auto r = cutout_model_get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["model"], true);
    EXPECT_EQ((*r)["modelBusy"], false);
    EXPECT_EQ(read_text(model()), model_bytes());
    EXPECT_FALSE(fs::exists(part()));
    EXPECT_FALSE(fs::exists(data_root / "models" / "cutout.onnx"));
    EXPECT_TRUE(host.requests_for(kReleasePath).empty());
    auto ev = events("cutout-model-progress");
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back().payload,
              json::parse(R"({"got":300000,"total":972666916,"done":true})").value());
    EXPECT_NE(log_text().find("cutout: нейросеть скачана (0 МБ)"), std::string::npos);
    EXPECT_FALSE(cutout_model_busy().load());
}

TEST_F(CutoutModel, FallsBackToTheReleaseAndFollowsRedirects) {
    struct Case {
        const char* name;
        std::function<void()> serve;
        int release_requests;
    } cases[] = {
        {"404 first",
         [&] {
             host.put_text(kServicePath, "gone", 404);
             host.put(kReleasePath, good());
         },
         1},
        {"refused after redirect",
         [&] {
             FakeFile r;
             r.redirect_to = host.base() + "/moved";
             host.put(kServicePath, r);
             host.put_text("/moved", "", 403);
             host.put(kReleasePath, good());
         },
         1},
        {"redirect to the file",
         [&] {
             FakeFile r;
             r.redirect_to = host.base() + "/cdn/model";
             host.put(kServicePath, r);
             host.put("/cdn/model", good());
         },
         0},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove(model(), ec);
        size_t before = host.requests_for(kReleasePath).size();
        c.serve();
        auto r = cutout_model_get();
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(read_text(model()), model_bytes()) << c.name;
        EXPECT_EQ(host.requests_for(kReleasePath).size() - before, size_t(c.release_requests))
            << c.name;
    }
}

TEST_F(CutoutModel, FailuresLeaveNoPartialFile) {
    struct Case {
        const char* name;
        std::function<void()> serve;
        std::string want;
    } cases[] = {
        {"wrong body",
         [&] {
             FakeFile f = good();
             f.bytes[1000] ^= 1;
             host.put(kServicePath, f);
             host.put(kReleasePath, good());
         },
         "sum"},
        {"nothing anywhere",
         [&] {
             host.put_text(kServicePath, "", 500);
             host.put_text(kReleasePath, "", 404);
         },
         "net"},
        {"cut at the same byte every time",
         [&] {
             FakeFile f = good();
             f.cut_after = 1000;
             f.cut_times = 1000;
             f.ignore_ranges = true;
             host.put(kServicePath, f);
         },
         "net"},
        {"cut before the first byte",
         [&] {
             FakeFile f = good();
             f.cut_after = 0;
             f.cut_times = 1000;
             host.put(kServicePath, f);
             host.put_text(kReleasePath, "", 404);
         },
         "net"},
    };
    for (const auto& c : cases) {
        c.serve();
        auto r = cutout_model_get();
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.want) << c.name;
        EXPECT_FALSE(fs::exists(part())) << c.name;
        EXPECT_FALSE(fs::exists(model())) << c.name;
        EXPECT_FALSE(cutout_model_busy().load()) << c.name;
    }
    EXPECT_NE(log_text().find("cutout: нейросеть пришла битой (300000 байт)"), std::string::npos);
    // A damaged body from the service is not tried at the release.
    EXPECT_EQ(host.requests_for(kReleasePath).size(), 2u);
}

TEST_F(CutoutModel, CutBodyIsResumedByRange) {
    FakeFile f = good();
    f.cut_after = 100'000;
    f.cut_times = 2;
    host.put(kServicePath, f);
    auto r = cutout_model_get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_text(model()), model_bytes());
    auto reqs = host.requests_for(kServicePath);
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].range, "");
    EXPECT_EQ(reqs[1].range, "bytes=100000-");
    EXPECT_EQ(reqs[2].range, "bytes=200000-");
}

TEST_F(CutoutModel, HostIgnoringRangesStartsOver) {
    FakeFile f = good();
    f.cut_after = 100'000;
    f.cut_times = 1;
    f.ignore_ranges = true;
    host.put(kServicePath, f);
    auto r = cutout_model_get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_text(model()), model_bytes());
}

TEST_F(CutoutModel, SlowLinkFinishesAcrossRequestTimeOuts) {
    FakeFile f = good();
    f.throttle_chunk = 30'000;
    f.throttle_pause_ms = 60;
    host.put(kServicePath, f);
    tune([](ModelDownloadSettings& s) { s.total_timeout = std::chrono::milliseconds(300); });
    auto r = cutout_model_get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_text(model()), model_bytes());
    EXPECT_GT(host.requests_for(kServicePath).size(), 1u);
    // Progress came in between (one every 250 ms at most) and ended with done.
    auto ev = events("cutout-model-progress");
    ASSERT_GE(ev.size(), 2u);
    EXPECT_FALSE(ev.front().payload.contains("done"));
    EXPECT_EQ(ev.back().payload["done"], true);
}

TEST_F(CutoutModel, FreeSpaceIsChecked) {
    host.put(kServicePath, good());
    const uint64_t need = kModelSize + 314'572'800;
    uint64_t space = need - 1;
    bool known = true;
    set_free_space_probe_for_tests([&](const fs::path&) -> std::optional<uint64_t> {
        if (!known) return std::nullopt;
        return space;
    });
    EXPECT_EQ(cutout_model_get().error(), "space");
    EXPECT_TRUE(host.requests().empty());
    space = need;
    EXPECT_TRUE(cutout_model_get());
    fs::remove(model());
    known = false;
    EXPECT_TRUE(cutout_model_get());
}

TEST_F(CutoutModel, OneDownloadAtATime) {
    FakeFile f = good();
    f.throttle_chunk = 50'000;
    f.throttle_pause_ms = 100;
    host.put(kServicePath, f);
    auto first = std::async(std::launch::async, [] { return cutout_model_get(); });
    while (!cutout_model_busy().load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto second = cutout_model_get();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "busy");
    EXPECT_EQ(cutout_model_delete().error(), "busy");
    auto state = first.get();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)["modelBusy"], false);
    EXPECT_TRUE(fs::exists(model()));
}

TEST_F(CutoutModel, DeleteRemovesAllThreeNames) {
    for (std::string name : {std::string(kModelName), std::string(kModelName) + ".part",
                             std::string("cutout.onnx"), std::string("other.onnx")})
        write_text(data_root / "models" / name, "x");
    auto r = cutout_model_delete();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["model"], false);
    for (const auto& e : fs::directory_iterator(data_root / "models"))
        EXPECT_EQ(e.path().filename(), "other.onnx");
    // Nothing there: the same answer and the same log line.
    EXPECT_TRUE(cutout_model_delete());
    std::string log = log_text();
    size_t first = log.find("cutout: нейросеть удалена из «Модулей»");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(log.find("cutout: нейросеть удалена из «Модулей»", first + 1), std::string::npos);
}

TEST_F(CutoutModel, SourcesAreTheServiceThenTheRelease) {
    EXPECT_EQ(cutout_model_urls(),
              (std::vector<std::string>{host.base() + kServicePath, host.base() + kReleasePath}));
}

}  // namespace
}  // namespace cv::cutout
