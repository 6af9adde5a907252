// Clipboard pictures in the inbox: the fingerprint, the watcher that saves
// each new picture once, and screen clipping with the fake clipper.
#include "inbox/clip.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "inbox/test_support.h"
#include "inbox/wayland_clip.h"
#include "platform/clipboard.h"

namespace cv::inbox {
namespace {

using testing::InboxTest;

TEST(ClipPictures, FingerprintsTellEveryByteApart) {
    std::string a(4096, 'x');
    std::string b = a;
    b[1] = 'y';  // a byte no sample of every 97th would see
    EXPECT_NE(picture_sig(a), picture_sig(b));
    EXPECT_EQ(picture_sig(a), picture_sig(std::string(4096, 'x')));
    EXPECT_NE(picture_sig(""), no_picture_sig());
    EXPECT_NE(picture_sig(a), 0u);
    EXPECT_EQ(base64_encode("\x89PNG\r\n"), "iVBORw0K");
    EXPECT_EQ(base64_encode("ab"), "YWI=");
    EXPECT_EQ(base64_encode(""), "");
}

TEST(ClipPictures, NamesCarryTheLocalTime) {
    cv::testing::ScopedEnv tz("TZ", "UTC");
    tzset();
    EXPECT_EQ(clip_file_name(1767261600), "Скрин 2026-01-01 10-00-00.png");
}

class ClipWatcher : public InboxTest {
  protected:
    void SetUp() override {
        InboxTest::SetUp();
        set_watcher_waits_for_tests({std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
        platform::set_clipboard_picture_hooks(
            {[this] {
                 std::lock_guard lock(mu);
                 return seq;
             },
             [this]() -> std::optional<platform::ClipboardPicture> {
                 std::lock_guard lock(mu);
                 if (!picture) return std::nullopt;
                 return platform::ClipboardPicture{platform::ClipboardPictureForm::png, *picture};
             }});
    }
    void TearDown() override {
        platform::set_clipboard_picture_hooks({});
        set_watcher_waits_for_tests({});
        InboxTest::TearDown();
    }
    void copy(std::optional<std::string> pic) {
        std::lock_guard lock(mu);
        ++seq;
        picture = std::move(pic);
    }
    std::vector<std::string> saved_files(const fs::path& folder) {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::mutex mu;
    uint64_t seq = 1;
    std::optional<std::string> picture;
};

TEST_F(ClipWatcher, EachNewPictureBecomesOneFileListedInTheInbox) {
    copy("start picture");
    WatcherState st = start_watcher();
    EXPECT_FALSE(watcher_step(st)) << "what was there at start is not saved";

    copy("picture one");
    auto saved = watcher_step(st);
    ASSERT_TRUE(saved);
    EXPECT_EQ(read_file(*saved).value(), "picture one");
    EXPECT_EQ(fs::path(*saved).parent_path(), exports() / "Скопированные картинки");
    EXPECT_TRUE(fs::path(*saved).filename().string().starts_with("Скрин "));
    EXPECT_EQ(kind_of(*saved), "clip") << "listed before the event goes out";
    auto notices = events_.named("footage-inbox");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].payload["saved"], *saved);

    copy("picture one");
    EXPECT_FALSE(watcher_step(st)) << "the same picture again";
    copy(std::nullopt);  // text
    EXPECT_FALSE(watcher_step(st));
    copy("picture two");
    auto two = watcher_step(st);
    ASSERT_TRUE(two);
    // Saved in the same second, the name takes " 2"; in a later one it is
    // that second's own.
    const std::string first_name = fs::path(*saved).stem().string();
    const std::string second_name = fs::path(*two).stem().string();
    EXPECT_NE(second_name, first_name);
    if (second_name.starts_with(first_name)) {
        EXPECT_EQ(second_name, first_name + " 2");
    }

    // Switched off: the change is used up and not saved later.
    change_conf([](footage::InboxConf& in) { in.clip_off = true; });
    copy("picture three");
    EXPECT_FALSE(watcher_step(st));
    change_conf([](footage::InboxConf& in) { in.clip_off = false; });
    EXPECT_FALSE(watcher_step(st));
    EXPECT_EQ(saved_files(exports() / "Скопированные картинки").size(), 2u);
}

TEST_F(ClipWatcher, TheTwentyFirstNewPictureForgetsTheFirst) {
    WatcherState st = start_watcher();
    copy("p0");
    ASSERT_TRUE(watcher_step(st));
    for (int i = 1; i <= 19; ++i) {
        copy("p" + std::to_string(i));
        ASSERT_TRUE(watcher_step(st));
    }
    copy("p0");
    EXPECT_FALSE(watcher_step(st)) << "still among the last 20";
    copy("p20");
    ASSERT_TRUE(watcher_step(st));
    copy("p0");
    EXPECT_TRUE(watcher_step(st));
}

TEST_F(ClipWatcher, AScreenshotToolsOwnFileAndAProjectFolder) {
    WatcherState st = start_watcher();
    clip(pictures() / "Screenshots/tool.png", 1);
    copy("tool picture");
    EXPECT_FALSE(watcher_step(st)) << "the tool saved its own file";
    fs::remove(pictures() / "Screenshots/tool.png");

    fs::path film = dir("Film");
    change_conf([&](footage::InboxConf& in) { in.orders["P"] = film.string(); });
    set_timeline(Json{{"project", "P"}});
    copy("into the project");
    auto saved = watcher_step(st);
    ASSERT_TRUE(saved);
    EXPECT_EQ(fs::path(*saved).parent_path(), film / "Вставки");
    EXPECT_EQ(kind_of(*saved), "clip");
}

class SnipCapture : public ::testing::Test {
  protected:
    cv::testing::TempDir dir;
    cv::testing::ScopedEnv env;
    void SetUp() override {
        fs::create_directories(dir.path() / "clipboard");
        cv::testing::write_text(dir.path() / "pic.png", "\x89PNG clipped region");
        env.set("CV_FAKE_CLIPBOARD", (dir.path() / "clipboard").string());
        env.set("CV_FAKE_CLIPPER_PICTURE", (dir.path() / "pic.png").string());
        env.set("CV_SNIP_COMMAND",
                std::string(std::getenv("CV_SOURCE_DIR")) + "/testing/fake_clipper/clipper");
        set_snip_limits_for_tests({std::chrono::milliseconds(0), std::chrono::milliseconds(100),
                                   std::chrono::milliseconds(1200), std::chrono::seconds(20)});
    }
    void TearDown() override { set_snip_limits_for_tests({}); }
};

TEST_F(SnipCapture, AnswersThePictureOrCancel) {
    struct Case {
        const char* mode;
        std::optional<std::string> answer;
    } cases[] = {
        {"picture", base64_encode("\x89PNG clipped region")},
        {"late", base64_encode("\x89PNG clipped region")},
        {"cancel", std::nullopt},
    };
    for (const auto& c : cases) {
        fs::remove(dir.path() / "clipboard/clipboard.png");
        env.set("CV_FAKE_CLIPPER_MODE", c.mode);
        auto r = snip_wait(current_clipboard_sig());
        if (c.answer) {
            ASSERT_TRUE(r) << c.mode << ": " << r.error();
            EXPECT_EQ(*r, *c.answer) << c.mode;
        } else {
            EXPECT_EQ(r.error(), "cancel") << c.mode;
        }
    }
    // The same picture clipped again is no new picture.
    fs::copy_file(dir.path() / "pic.png", dir.path() / "clipboard/clipboard.png",
                  fs::copy_options::overwrite_existing);
    env.set("CV_FAKE_CLIPPER_MODE", "picture");
    EXPECT_EQ(snip_wait(current_clipboard_sig()).error(), "cancel");
    // No tool at all.
    env.set("CV_SNIP_COMMAND", (dir.path() / "no-such-tool").string());
    EXPECT_EQ(snip_wait(no_picture_sig()).error(), "cancel");
}

// A fake wl-paste on PATH serves the files of a folder: "types" for
// --list-types, "image-png" or "image-bmp" for --type.
class WaylandClip : public InboxTest {
  protected:
    void SetUp() override {
        InboxTest::SetUp();
        set_watcher_waits_for_tests({std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
        // The X11 side would answer with this if it were asked.
        platform::set_clipboard_picture_hooks(
            {[] { return uint64_t(7); },
             []() -> std::optional<platform::ClipboardPicture> {
                 return platform::ClipboardPicture{platform::ClipboardPictureForm::png, "x11"};
             }});
        // Each run is written down; --watch runs its command at each new
        // "serial" (no watch where "no-watch" exists, as on a compositor
        // without the data-control protocol).
        write_file(bin_ / "wl-paste", R"SH(#!/bin/sh
d=")SH" + served_.path().string() + R"SH("
echo "$1" >> "$d/runs"
case "$1" in
  --list-types) cat "$d/types" 2>/dev/null || exit 1 ;;
  --no-newline) [ "$2" = --type ] && cat "$d/$(echo "$3" | tr / -)" ;;
  --watch)
    [ -e "$d/no-watch" ] && exit 1
    shift
    last=
    while :; do
      cur=$(cat "$d/serial" 2>/dev/null)
      if [ "$cur" != "$last" ]; then last=$cur; "$@" </dev/null || exit 0; fi
      sleep 0.02
    done ;;
  *) exit 2 ;;
esac
)SH");
        fs::permissions(bin_ / "wl-paste", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        path_.set("PATH", bin_.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
        display_.set("WAYLAND_DISPLAY", "wayland-test");
    }
    void TearDown() override {
        platform::set_clipboard_picture_hooks({});
        set_watcher_waits_for_tests({});
        InboxTest::TearDown();
    }
    void offer(const std::string& types, const std::string& type, const std::string& bytes) {
        write_file(served_ / "types", types);
        write_file(served_ / type, bytes);
        write_file(served_ / "serial", std::to_string(++serial_));
    }
    // The runs of wl-paste so far that read a picture.
    size_t picture_reads() {
        auto runs = read_file(served_ / "runs").value_or("");
        size_t n = 0;
        for_each_line(runs, [&](std::string_view l) { n += l == "--no-newline"; });
        return n;
    }
    // Steps until the watcher saves (the watch tells of a change on its own
    // time); none when it never does.
    std::optional<std::string> step_until_saved(WatcherState& st) {
        for (int i = 0; i < 3000; ++i) {
            if (auto saved = watcher_step(st)) return saved;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }
    int serial_ = 0;
    static void write_file(const fs::path& p, const std::string& bytes) {
        ASSERT_TRUE(write_file_atomic(p, bytes));
    }

    cv::testing::TempDir bin_, served_;
    cv::testing::ScopedEnv path_, display_;
};

// A 1x1 24-bit BMP file: its 14-byte header, then the bitmap block.
std::string one_pixel_bmp() {
    std::string dib(40, '\0');
    auto le32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) dib[at + i] = static_cast<char>(v >> (8 * i));
    };
    le32(0, 40);
    le32(4, 1);
    le32(8, 1);
    dib[12] = 1;
    dib[14] = 24;
    dib += std::string("\x10\x20\x30\x00", 4);
    std::string file = "BM" + std::string(12, '\0');
    return file + dib;
}

TEST_F(WaylandClip, PicturesComeThroughWlPastePngFirstThenBmp) {
    ASSERT_TRUE(wayland_clipboard_usable());
    offer("text/plain\nimage/png\nimage/bmp\n", "image-png", "\x89PNG fake");
    write_file(served_ / "image-bmp", one_pixel_bmp());
    Json got = clip_image();
    ASSERT_TRUE(got.is_object());
    EXPECT_EQ(got["png"], base64_encode("\x89PNG fake")) << "not the X11 clipboard";

    offer("image/bmp\n", "image-bmp", one_pixel_bmp());
    auto png = clipboard_png();
    ASSERT_TRUE(png);
    EXPECT_TRUE(png->starts_with("\x89PNG\r\n")) << "the bitmap converted";

    offer("text/plain\n", "image-png", "");
    EXPECT_TRUE(clip_image().is_null()) << "text only";

    // Without a Wayland display the X11 side answers.
    display_.set("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_FALSE(wayland_clipboard_usable());
    EXPECT_EQ(clip_image()["png"], base64_encode("x11"));
}

TEST_F(WaylandClip, TheWatcherSavesEachNewPicture) {
    offer("image/png\n", "image-png", "first");
    WatcherState st = start_watcher();
    EXPECT_FALSE(watcher_step(st)) << "what was there at start is not saved";
    offer("image/png\n", "image-png", "second");
    auto saved = step_until_saved(st);
    ASSERT_TRUE(saved);
    EXPECT_EQ(read_file(*saved).value(), "second");
    EXPECT_FALSE(watcher_step(st)) << "unchanged";
}

// A large picture that stays on the clipboard is never read while it stays:
// the watch tells of changes, and each change is read once.
TEST_F(WaylandClip, APictureThatStaysIsReadOncePerChange) {
    offer("image/png\n", "image-png", std::string(4u << 20, 'a'));
    WatcherState st = start_watcher();
    for (int i = 0; i < 50; ++i) EXPECT_FALSE(watcher_step(st));
    EXPECT_EQ(picture_reads(), 0u) << "the picture there at the start";

    offer("image/png\n", "image-png", std::string(4u << 20, 'b'));
    ASSERT_TRUE(step_until_saved(st));
    for (int i = 0; i < 50; ++i) EXPECT_FALSE(watcher_step(st));
    EXPECT_EQ(picture_reads(), 1u);
}

// Where the compositor cannot watch: the offered types first, so text costs
// no read; a picture that stays is read again only after growing waits.
TEST_F(WaylandClip, WithoutAWatchTheTypesComeFirstAndAStillPictureIsReadLessAndLess) {
    write_file(served_ / "no-watch", "");
    offer("text/plain\n", "image-png", "");
    WatcherState st = start_watcher();
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(watcher_step(st));
    EXPECT_EQ(picture_reads(), 0u) << "text only";

    offer("image/png\n", "image-png", "still");
    ASSERT_TRUE(watcher_step(st));
    const size_t after_change = picture_reads();
    EXPECT_LE(after_change, 2u);
    for (int i = 0; i < 60; ++i) EXPECT_FALSE(watcher_step(st));
    // Read again after 1, 2, 4, 8, 16 and 32 looks at most.
    EXPECT_LE(picture_reads() - after_change, 6u);
}

}  // namespace
}  // namespace cv::inbox
