// Dragging a sound out with the desktop drag replaced by a stand-in: the
// crop's frames and fades, what is dragged, and what is deleted afterwards.
#include "sfx/drag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>

#include "cloud/named_copy.h"
#include "core/events.h"
#include "core/placed_media.h"
#include "platform/file_drag.h"
#include "sfx/test_support.h"
#include "sfx/wav.h"

namespace cv::sfx {
namespace {

namespace fs = std::filesystem;
using testing::SfxTest;

// The desktop drag's stand-in: records each path and answers `dropped`.
struct DragStandIn {
    std::mutex mu;
    std::vector<std::string> paths;
    bool dropped = true;
    std::vector<std::string> all() {
        std::lock_guard lock(mu);
        return paths;
    }
};

class Drag : public SfxTest {
  protected:
    void SetUp() override {
        SfxTest::SetUp();
        update_config([&](Config& c) { c.export_path = exports().string(); });
        platform::set_file_drag_runner([this](const std::string&, const std::string& path) {
            std::lock_guard lock(stand_in_.mu);
            stand_in_.paths.push_back(path);
            return platform::FileDragOutcome{true, stand_in_.dropped};
        });
        set_event_sink([this](std::string_view name, const Json& payload, std::string_view) {
            std::lock_guard lock(events_mu_);
            events_.push_back(std::string(name) + " " + json::dump(payload));
        });
        set_crop_tool_for_tests(std::nullopt, kCropToolTimeout);
        set_drag_wait_for_tests(std::chrono::seconds(10));
        source_ = dir("src") / "tone.wav";
        media::DecodedAudio a;
        a.channels = 2;
        a.sample_rate = 48000;
        a.bits_per_sample = 24;
        a.samples.assign(48000 * 2 * 5, 0.5f);  // 5 s
        ASSERT_TRUE(write_wav_file(a, 0, a.frames(), 0, 0, source_));
    }
    void TearDown() override {
        cancel_drag();
        EXPECT_TRUE(wait_drag_threads_idle(std::chrono::seconds(20)));
        platform::set_file_drag_runner(nullptr);
        set_event_sink(nullptr);
        set_drag_wait_for_tests(std::chrono::seconds(10));
        set_crop_tool_for_tests(std::nullopt, kCropToolTimeout);
    }
    fs::path exports() { return home_.path() / "exports"; }
    std::vector<std::string> events() {
        std::lock_guard lock(events_mu_);
        return events_;
    }
    // Starts a drag and lets the front end answer; waits for the thread.
    void finish(bool confirm) {
        if (confirm)
            confirm_drag();
        else
            cancel_drag();
        ASSERT_TRUE(wait_drag_threads_idle(std::chrono::seconds(20)));
    }

    DragStandIn stand_in_;
    std::mutex events_mu_;
    std::vector<std::string> events_;
    fs::path source_;
};

uint32_t wav_u32(const std::string& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
int32_t s24(const std::string& data, size_t index) {
    uint32_t v = static_cast<unsigned char>(data[index * 3]) |
                 static_cast<unsigned char>(data[index * 3 + 1]) << 8 |
                 static_cast<unsigned char>(data[index * 3 + 2]) << 16;
    if (v & 0x800000) v |= 0xFF000000;
    return static_cast<int32_t>(v);
}

TEST_F(Drag, ARegionCropHasItsFramesAndFadesAndIsDragged) {
    prepare_drag_sequence({source_.string(), 2.0, 1.5, std::string("Boom_12345.mp3")}, "main");
    const auto crop = exports() / "Boom_12345.wav";
    ASSERT_TRUE(fs::exists(crop));
    EXPECT_EQ(drag_state(), 1);
    const std::string b = read(crop);
    ASSERT_EQ(wav_u32(b, 16), 40u);  // the 24-bit source keeps its extensible header
    EXPECT_EQ(wav_u32(b, 24), 48000u);
    const std::string data = b.substr(68);
    ASSERT_EQ(wav_u32(b, 64), 72000u * 2 * 3);  // 72,000 stereo frames of 3 bytes
    const int32_t full = 4194304;               // 0.5 at 24 bits
    EXPECT_EQ(s24(data, 0), 0);                 // the fade-in starts at 0 ...
    EXPECT_EQ(s24(data, 48 * 2), full / 2);     // ... is half way at frame 48 of 96
    EXPECT_EQ(s24(data, 96 * 2), full);
    EXPECT_EQ(s24(data, 71999 * 2), std::lround(full / 96.0));  // the last frame of the fade-out
    EXPECT_EQ(s24(data, (72000 - 96) * 2 - 2), full);

    finish(true);
    EXPECT_EQ(stand_in_.all(), std::vector<std::string>{crop.string()});
    EXPECT_EQ(events(), std::vector<std::string>{R"(cv-drag-done {"dropped":true})"});
    EXPECT_TRUE(fs::exists(crop));  // a dragged crop stays
    EXPECT_EQ(drag_state(), 0);
}

TEST_F(Drag, CancelAndTimeOutDeleteOnlyTheCrop) {
    struct Case {
        const char* name;
        bool time_out;
    };
    for (const Case c : {Case{"cancel", false}, Case{"time-out", true}}) {
        set_drag_wait_for_tests(c.time_out ? std::chrono::milliseconds(50)
                                           : std::chrono::seconds(10));
        // A user's file already holds the target name: the crop takes another.
        write(exports() / "Kick take.wav", "the user's export");
        prepare_drag_sequence({source_.string(), 0.0, 0.01, std::string("Kick take.2")}, "main");
        const auto crop = exports() / "Kick take (2).wav";
        ASSERT_TRUE(fs::exists(crop)) << c.name;
        if (c.time_out)
            ASSERT_TRUE(wait_drag_threads_idle(std::chrono::seconds(20)));
        else
            finish(false);
        EXPECT_FALSE(fs::exists(crop)) << c.name;
        EXPECT_EQ(read(exports() / "Kick take.wav"), "the user's export") << c.name;
        EXPECT_TRUE(fs::exists(source_));
        EXPECT_EQ(drag_state(), 0) << c.name;
        confirm_drag();  // after the end: stays idle
        EXPECT_EQ(drag_state(), 0);
    }
    EXPECT_TRUE(stand_in_.all().empty());
    EXPECT_TRUE(events().empty());
}

TEST_F(Drag, ARegionFromTheStartHasNoFadeIn) {
    // 10 frames: the fade is half the region on each side, none at the start.
    prepare_drag_sequence({source_.string(), 0.0, 10.0 / 48000, std::nullopt}, "main");
    auto files = std::vector<fs::path>(fs::directory_iterator(exports()), {});
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].filename().string().starts_with("corvanta_crop_"));
    const std::string data = read(files[0]).substr(68);
    ASSERT_EQ(data.size(), 10u * 2 * 3);
    EXPECT_EQ(s24(data, 0), 4194304);
    EXPECT_EQ(s24(data, 9 * 2), std::lround(4194304 / 5.0));
    finish(false);
}

TEST_F(Drag, PlainDragsHandOverTheSourceOrTheCloudCopy) {
    prepare_drag_sequence({source_.string(), 1.0, std::nullopt, std::string("x.wav")}, "main");
    finish(false);
    EXPECT_TRUE(fs::exists(source_));  // never deleted
    prepare_drag_sequence({source_.string(), std::nullopt, std::nullopt, std::nullopt}, "main");
    finish(true);
    EXPECT_EQ(stand_in_.all(), std::vector<std::string>{source_.string()});
    EXPECT_FALSE(fs::exists(exports()));

    // A mirrored cloud sound goes out as its readable copy, which stays.
    write(sfx_mirror() / "manifest.txt",
          "OK\nhit01.mp3\tx\tBig: Hit\tDrums\t1\ta\tb\tc\tBig hit\n");
    write(sfx_mirror() / "files" / "hit01.mp3", "mp3 bytes");
    stand_in_.dropped = false;
    prepare_drag_sequence(
        {(sfx_mirror() / "files" / "hit01.mp3").string(), std::nullopt, std::nullopt, std::nullopt},
        "main");
    finish(true);
    const auto named = sfx_mirror() / "files" / "named" / "Big hit.mp3";
    EXPECT_EQ(stand_in_.all().back(), named.string());
    EXPECT_TRUE(fs::exists(named));
    EXPECT_EQ(events().back(), R"(cv-drag-done {"dropped":false})");
}

// A file dropped into an editor is on record as placed (a cache limit then
// never takes it); one whose drag was not dropped is not.
TEST_F(Drag, ADroppedFileIsOnRecordAsPlaced) {
    stand_in_.dropped = false;
    prepare_drag_sequence({source_.string(), std::nullopt, std::nullopt, std::nullopt}, "main");
    finish(true);
    EXPECT_TRUE(placed_media().empty());
    stand_in_.dropped = true;
    prepare_drag_sequence({source_.string(), std::nullopt, std::nullopt, std::nullopt}, "main");
    finish(true);
    EXPECT_EQ(placed_media(), (std::set<std::string>{source_.string()}));
}

TEST_F(Drag, ANewerRequestRetiresTheWaitingOne) {
    prepare_drag_sequence({source_.string(), 1.0, 0.5, std::string("a.wav")}, "main");
    prepare_drag_sequence({source_.string(), 1.0, 0.5, std::string("b.wav")}, "main");
    // The first thread leaves at its next poll and deletes its own crop only.
    for (int i = 0; i < 6000 && fs::exists(exports() / "a.wav"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(exports() / "a.wav"));
    EXPECT_EQ(drag_state(), 1);
    finish(true);
    EXPECT_EQ(stand_in_.all(), std::vector<std::string>{(exports() / "b.wav").string()});
    // A missing source changes nothing and says why.
    auto gone =
        prepare_drag_sequence({(home_ / "gone.wav").string(), 0.0, 1.0, std::nullopt}, "main");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Файл не найден");
    EXPECT_EQ(drag_state(), 0);
}

TEST_F(Drag, ACropNothingCouldMakeAnswersItsErrorAndStartsNoDrag) {
    auto garbage = dir("src") / "garbage.wav";
    write(garbage, "not a sound");
    // ffmpeg itself cannot read it either: the page hears why and decides.
    auto r = prepare_drag_sequence({garbage.string(), 0.5, 0.25, std::string("g.wav")}, "main");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Кусок не вырезан: ")) << r.error();
    EXPECT_NE(r.error().find("; ffmpeg: "), std::string::npos) << r.error();
    EXPECT_EQ(drag_state(), 0);
    EXPECT_TRUE(wait_drag_threads_idle(std::chrono::seconds(20)));
    EXPECT_FALSE(fs::exists(exports() / "g.wav"));

    // A tool that never ends is stopped at its time-out.
    auto hang = dir("bin") / "ffmpeg";
    write(hang, "#!/bin/sh\nexec sleep 30\n");
    fs::permissions(hang, fs::perms::owner_all);
    set_crop_tool_for_tests(hang.string(), std::chrono::milliseconds(200));
    ::testing::internal::CaptureStdout();
    r = prepare_drag_sequence({garbage.string(), 2.0, 0.25, std::string("h.wav")}, "main");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(">>> PREPARING CROP: " + garbage.string() + " (Start: 2, Dur: 0.25)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(">>> FFMPEG ERROR: "), std::string::npos) << out;
    EXPECT_EQ(out.find(">>> READY TO DRAG"), std::string::npos) << out;
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().ends_with("; ffmpeg: ffmpeg не ответил за 0 с")) << r.error();
    EXPECT_TRUE(stand_in_.all().empty());
    EXPECT_TRUE(fs::exists(garbage));
}

// A confirmation the page sends while the crop is still being made counts:
// the waiting began as the preparation was taken in.
TEST_F(Drag, AConfirmationDuringTheCropCounts) {
    const uint64_t gen = begin_drag_preparation();
    confirm_drag();
    EXPECT_EQ(drag_state(), 2);
    ASSERT_TRUE(
        prepare_drag_sequence({source_.string(), 1.0, 0.5, std::string("c.wav")}, "main", gen));
    ASSERT_TRUE(wait_drag_threads_idle(std::chrono::seconds(20)));
    EXPECT_EQ(stand_in_.all(), std::vector<std::string>{(exports() / "c.wav").string()});
    EXPECT_EQ(drag_state(), 0);
}

}  // namespace
}  // namespace cv::sfx
