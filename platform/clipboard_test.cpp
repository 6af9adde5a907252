#include "platform/clipboard.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "core/test_fixtures.h"
#include "platform/test_xvfb.h"

namespace cv::platform {
namespace {

TEST(UriList, LocalFileAddressesBecomePaths) {
    struct Case {
        const char* text;
        std::vector<std::string> paths;
    } cases[] = {
        {"file:///home/u/a.wav\r\nfile:///home/u/b%20c.mp4\r\n",
         {"/home/u/a.wav", "/home/u/b c.mp4"}},
        {"# comment\nfile:///x\n\nhttps://example.com/y\n", {"/x"}},
        {"copy\nfile:///%D0%9C%D1%83%D0%B7%D1%8B%D0%BA%D0%B0/1.wav",
         {"/Музыка/1.wav"}},  // GNOME form
        {"file://localhost/srv/a\nfile://otherhost/srv/b\n", {"/srv/a"}},
        {"file:///bad%zzname%2", {"/bad%zzname%2"}},  // broken escapes stay as written
        {"file:///nul%00name\n", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(paths_from_uri_list(c.text), c.paths) << c.text;
}

TEST(Clipboard, NoDisplayMeansNoFiles) {
    cv::testing::ScopedEnv env{{"DISPLAY", std::nullopt}};
    EXPECT_TRUE(clipboard_file_paths().empty());
    cv::testing::ScopedEnv bogus{{"DISPLAY", ":9999"}};
    EXPECT_TRUE(clipboard_file_paths().empty());
}

// A virtual X server and a second client that owns the clipboard and
// answers for the targets it is given.
class X11Clipboard : public ::testing::Test {
  protected:
    cv::testing::XvfbServer xvfb;
    std::string display;

    void SetUp() override {
        display = xvfb.display();
        ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    }

    xcb_atom_t atom(xcb_connection_t* c, const char* name) {
        auto reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
        xcb_atom_t a = reply ? reply->atom : 0;
        std::free(reply);
        return a;
    }

    // Owns CLIPBOARD until `stop`; answers `target` with `value`, refuses the rest.
    void own_clipboard(const char* target_name, std::string value, std::atomic<bool>& stop,
                       std::promise<void>& owned) {
        xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
        xcb_atom_t clipboard = atom(c, "CLIPBOARD");
        xcb_atom_t target = atom(c, target_name);
        xcb_set_selection_owner(c, w, clipboard, XCB_CURRENT_TIME);
        xcb_flush(c);
        auto owner =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
        std::free(owner);
        owned.set_value();
        while (!stop) {
            pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&p, 1, 50);
            while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
                if ((ev->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
                    auto* req = reinterpret_cast<xcb_selection_request_event_t*>(ev);
                    xcb_selection_notify_event_t n{};
                    n.response_type = XCB_SELECTION_NOTIFY;
                    n.requestor = req->requestor;
                    n.selection = req->selection;
                    n.target = req->target;
                    n.time = req->time;
                    n.property = XCB_ATOM_NONE;
                    if (req->target == target) {
                        xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, req->property,
                                            target, 8, value.size(), value.data());
                        n.property = req->property;
                    }
                    xcb_send_event(c, 0, req->requestor, XCB_EVENT_MASK_NO_EVENT,
                                   reinterpret_cast<const char*>(&n));
                    xcb_flush(c);
                }
                std::free(ev);
            }
        }
        // Given back before the connection ends: the server ends a connection
        // in its own time, and ending it late could take the next owner's
        // selection with it.
        xcb_set_selection_owner(c, XCB_WINDOW_NONE, clipboard, XCB_CURRENT_TIME);
        std::free(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
        xcb_disconnect(c);
    }

    template <class F>
    auto while_owned(const char* target, std::string value, F&& read) {
        std::atomic<bool> stop{false};
        std::promise<void> owned;
        auto ready = owned.get_future();
        std::thread owner([&] { own_clipboard(target, value, stop, owned); });
        ready.wait();
        auto got = read();
        stop = true;
        owner.join();
        return got;
    }

    std::vector<std::string> read_while_owned(const char* target, std::string value) {
        std::atomic<bool> stop{false};
        std::promise<void> owned;
        auto ready = owned.get_future();
        std::thread owner([&] { own_clipboard(target, value, stop, owned); });
        ready.wait();
        auto paths = clipboard_file_paths();
        stop = true;
        owner.join();
        return paths;
    }
};

TEST_F(X11Clipboard, ReadsTheFileListInClipboardOrder) {
    EXPECT_EQ(
        read_while_owned("text/uri-list", "file:///media/b.wav\r\nfile:///media/a%20b.wav\r\n"),
        (std::vector<std::string>{"/media/b.wav", "/media/a b.wav"}));
}

TEST_F(X11Clipboard, FallsBackToTheGnomeCopiedFilesForm) {
    EXPECT_EQ(read_while_owned("x-special/gnome-copied-files", "copy\nfile:///clips/x.mov"),
              (std::vector<std::string>{"/clips/x.mov"}));
}

TEST_F(X11Clipboard, TextOnTheClipboardIsNoFileList) {
    EXPECT_TRUE(read_while_owned("UTF8_STRING", "just some words").empty());
}

TEST_F(X11Clipboard, EmptyClipboardIsNoFileList) {
    EXPECT_TRUE(clipboard_file_paths().empty());
}

TEST_F(X11Clipboard, PicturesComeAsPngOrConvertedBitmaps) {
    std::string png = "\x89PNG\r\n\x1a\n-bytes-as-offered";
    EXPECT_EQ(while_owned("image/png", png, [] { return read_clipboard_png(); }), png);

    // A 1x1 24-bit BMP file: file header, info header, one padded row.
    std::string bmp = "BM" + std::string(12, '\0');
    std::string info(40, '\0');
    info[0] = 40;
    info[4] = 1;
    info[8] = 1;
    info[12] = 1;
    info[14] = 24;
    bmp += info + std::string("\x09\x08\x07\x00", 4);
    auto converted = while_owned("image/bmp", bmp, [] { return read_clipboard_png(); });
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->substr(0, 8), "\x89PNG\r\n\x1a\n");

    EXPECT_FALSE(while_owned("UTF8_STRING", "text", [] { return read_clipboard_png(); }));
}

TEST_F(X11Clipboard, ChangeCountMovesWithEveryNewOwner) {
    uint64_t before = clipboard_change_count();
    EXPECT_NE(before, 0u);
    EXPECT_EQ(clipboard_change_count(), before);
    uint64_t during = 0;
    while_owned("image/png", "x", [&] {
        // The notice travels through the server: poll for it.
        for (int i = 0; i < 3000 && (during = clipboard_change_count()) == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return 0;
    });
    EXPECT_NE(during, before);
}

}  // namespace
}  // namespace cv::platform
