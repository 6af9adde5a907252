#include "resolve/notify.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/folders.h"
#include "platform/notify.h"
#include "platform/sound.h"
#include "resolve/effects_test_support.h"

namespace cv::resolve {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(Toast, XmlEscape) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"a\nb&", "ab&amp;"},
        {"\t\r\n\x01\x7f", ""},
        {"Рендер \"Фильм\"", "Рендер &quot;Фильм&quot;"},
        {"<a href='x'>", "&lt;a href=&apos;x&apos;&gt;"},
        {"\xC2\x85next\xC2\x9F", "next"},  // C1 controls go too
        {"\xC2\xA0😀", "\xC2\xA0😀"},        // above U+009F stays
    };
    for (const auto& c : cases) EXPECT_EQ(xml_escape(c.in), c.out) << c.in;
}

TEST(Toast, FolderAddress) {
    struct Case {
        const char* folder;
        const char* address;
    };
    const Case cases[] = {
        {"C:\\Renders\\My Film\\", "file:///C:/Renders/My%20Film/"},
        {"C:\\", "file:///C:/"},
        {"/home/ed/Рендер", "file:///home/ed/%D0%A0%D0%B5%D0%BD%D0%B4%D0%B5%D1%80/"},
        {"/srv/a&b//", "file:///srv/a%26b/"},
        {"/", "file:///"},
    };
    for (const auto& c : cases) EXPECT_EQ(folder_address(c.folder), c.address) << c.folder;
}

TEST(Toast, Document) {
    ToastRequest plain{"T&", "line\tbody", "", "", std::nullopt};
    EXPECT_EQ(
        toast_document(plain),
        "<toast><visual><binding template=\"ToastGeneric\"><text>T&amp;</text><text>linebody</text>"
        "</binding></visual><audio silent=\"true\"/></toast>");
    ToastRequest full{"", "b", "Corvanta", "", std::string("/r/x y")};
    EXPECT_EQ(
        toast_document(full),
        "<toast activationType=\"protocol\" launch=\"file:///r/x%20y/\"><visual><binding "
        "template=\"ToastGeneric\"><text></text><text>b</text><text "
        "placement=\"attribution\">Corvanta</text>"
        "</binding></visual><actions><action content=\"Открыть папку\" activationType=\"protocol\" "
        "arguments=\"file:///r/x%20y/\"/></actions><audio silent=\"true\"/></toast>");
    ToastRequest button_only{"t", "b", "", "Go", std::nullopt};
    EXPECT_EQ(toast_document(button_only).find("<actions>"), std::string::npos);
}

TEST(Sounds, WavForm) {
    for (std::string_view wav : {done_sound_wav(), fail_sound_wav()}) {
        ASSERT_EQ(wav.size(), 143810u);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
        auto u32 = [&](size_t at) {
            return uint32_t(uint8_t(wav[at])) | uint32_t(uint8_t(wav[at + 1])) << 8 |
                   uint32_t(uint8_t(wav[at + 2])) << 16 | uint32_t(uint8_t(wav[at + 3])) << 24;
        };
        EXPECT_EQ(u32(4), 143802u);
        EXPECT_EQ(u32(16), 16u);
        EXPECT_EQ(u32(24), 44100u);
        EXPECT_EQ(u32(28), 88200u);
        EXPECT_EQ(wav.substr(36, 4), "data");
        EXPECT_EQ(u32(40), 143766u);
        int peak = 0;
        for (size_t i = 44; i + 1 < wav.size(); i += 2)
            peak = std::max(peak, std::abs(int(int16_t(uint16_t(uint8_t(wav[i])) |
                                                       uint16_t(uint8_t(wav[i + 1])) << 8))));
        EXPECT_GT(peak, 16000);
        EXPECT_LE(peak, 16422);
        int16_t last =
            int16_t(uint16_t(uint8_t(wav[wav.size() - 2])) | uint16_t(uint8_t(wav.back())) << 8);
        EXPECT_LE(std::abs(int(last)), 1);
    }
    EXPECT_NE(done_sound_wav(), fail_sound_wav());
}

// notify_show with recorders in place of the desktop.
class NotifyShow : public ::testing::Test {
  protected:
    TempDir dir;
    ScopedEnv local{"LOCALAPPDATA", dir.path().string()};
    std::mutex mu;
    std::condition_variable cv;
    std::vector<fs::path> played;
    std::vector<platform::DesktopNotification> shown;
    std::vector<platform::NotificationApp> registered;

    void SetUp() override {
        platform::set_sound_hook([this](const fs::path& p) {
            std::lock_guard lock(mu);
            played.push_back(p);
            return Status{};
        });
        platform::set_notification_hook([this](const platform::DesktopNotification& n) {
            std::lock_guard lock(mu);
            shown.push_back(n);
            cv.notify_all();
            return Status{};
        });
        platform::set_registration_hook([this](const platform::NotificationApp& a) {
            std::lock_guard lock(mu);
            registered.push_back(a);
            return Status{};
        });
    }
    void TearDown() override {
        platform::set_sound_hook({});
        platform::set_notification_hook({});
        platform::set_registration_hook({});
    }
    platform::DesktopNotification next_toast(size_t n) {
        std::unique_lock lock(mu);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return shown.size() >= n; }));
        return shown.size() >= n ? shown[n - 1] : platform::DesktopNotification{};
    }
    fs::path notify_dir() { return *studio_data_dir() / "notify"; }
};

TEST_F(NotifyShow, SoundChoice) {
    struct Case {
        std::optional<std::string> sound;
        const char* file;  // nullptr: nothing played
    };
    const Case cases[] = {{"fail", "notify_fail.wav"}, {"done", "notify_done.wav"},
                          {"FAIL", "notify_done.wav"}, {"failed", "notify_done.wav"},
                          {"", "notify_done.wav"},     {std::nullopt, nullptr}};
    for (const auto& c : cases) {
        played.clear();
        notify_show({"t", "b", {}, {}, false, c.sound, {}});
        if (c.file) {
            ASSERT_EQ(played.size(), 1u) << c.sound.value_or("null");
            EXPECT_EQ(played[0], notify_dir() / c.file);
        } else {
            EXPECT_TRUE(played.empty());
        }
    }
    EXPECT_EQ(testing::read_text(notify_dir() / "notify_fail.wav"), fail_sound_wav());
    EXPECT_TRUE(shown.empty());  // popup false: no toast
}

TEST_F(NotifyShow, SoundFileWrittenOnceAndAgainWhenGone) {
    notify_show({"t", "b", {}, {}, false, std::string("done"), {}});
    fs::path f = notify_dir() / "notify_done.wav";
    auto stamp = fs::last_write_time(f);
    fs::last_write_time(f, stamp - std::chrono::hours(1));
    stamp = fs::last_write_time(f);
    notify_show({"t", "b", {}, {}, false, std::string("done"), {}});
    EXPECT_EQ(fs::last_write_time(f), stamp);
    fs::remove(f);
    notify_show({"t", "b", {}, {}, false, std::string("done"), {}});
    EXPECT_EQ(testing::read_text(f), done_sound_wav());
}

TEST_F(NotifyShow, ToastFolderAndRegistration) {
    fs::path folder = dir / "out dir";
    fs::create_directories(folder);
    testing::write_text(dir / "file.txt", "x");
    struct Case {
        std::optional<std::string> folder;
        bool passed;
    };
    const Case cases[] = {{folder.string(), true},
                          {(dir / "file.txt").string(), false},
                          {(dir / "missing").string(), false},
                          {std::nullopt, false}};
    size_t n = 0;
    for (const auto& c : cases) {
        notify_show({"Готово", "b", std::nullopt, c.folder, true, std::nullopt, std::nullopt});
        auto toast = next_toast(++n);
        EXPECT_EQ(toast.app_id, "com.dravell.corvantastudio");
        if (c.passed) {
            EXPECT_EQ(toast.open_url, folder_address(folder.string()));
            EXPECT_EQ(toast.button, "Открыть папку");
            EXPECT_NE(toast.document.find("launch=\"" + folder_address(folder.string()) + "\""),
                      std::string::npos);
        } else {
            EXPECT_EQ(toast.open_url, "") << c.folder.value_or("null");
            EXPECT_EQ(toast.document.find("<actions>"), std::string::npos);
        }
        EXPECT_EQ(toast.sub, "");
    }
    // Registered once per process, with the name and the written icon.
    std::lock_guard lock(mu);
    ASSERT_LE(registered.size(), 1u);
    if (!registered.empty()) {
        EXPECT_EQ(registered[0].display_name, "Corvanta Studio");
        EXPECT_EQ(registered[0].icon_path, (notify_dir() / "icon.png").string());
        EXPECT_TRUE(fs::is_regular_file(notify_dir() / "icon.png"));
    }
}

}  // namespace
}  // namespace cv::resolve
