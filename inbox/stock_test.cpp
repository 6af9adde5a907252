// Stock footage against the fake service: the search form, the routes, and
// downloads from its stock file host (at "localhost") and its relay (at
// "127.0.0.1").
#include "inbox/stock.h"

#include <gtest/gtest.h>

#include <future>

#include "core/files.h"
#include "inbox/install.h"
#include "inbox/test_support.h"
#include "previews/stock.h"
#include "testing/fake_service/api_base.h"
#include "testing/fake_service/stock_routes.h"

namespace cv::inbox {
namespace {

using testing::InboxTest;

TEST(StockSearchForm, ClampsThePageAndNormalisesTheOrder) {
    struct Case {
        std::string q;
        uint32_t page;
        std::string order;
        std::string form;
    } cases[] = {
        {"взрыв", 0, "latest", "q=%D0%B2%D0%B7%D1%80%D1%8B%D0%B2&page=1&order=latest&token=t"},
        {"a b", 7, "Latest", "q=a%20b&page=7&order=popular&token=t"},
        {"", 14, "", "q=&page=13&order=popular&token=t"},
        {"", 4000000000u, "best", "q=&page=13&order=popular&token=t"},
    };
    for (const auto& c : cases) {
        std::string got = stock_search_form(c.q, c.page, c.order, "t");
        // The encoder's choice of "+" or "%20" for a space is its own.
        std::string norm = got;
        for (size_t at; (at = norm.find('+')) != std::string::npos;) norm.replace(at, 1, "%20");
        EXPECT_EQ(norm, c.form) << c.q << " " << c.page;
    }
    std::string long_q(150, 'q');
    EXPECT_NE(stock_search_form(long_q, 1, "", "").find("q=" + std::string(100, 'q') + "&"),
              std::string::npos);
    std::string cyr;
    for (int i = 0; i < 100; ++i) cyr += "ж";
    EXPECT_EQ(stock_search_form(cyr + "ж", 1, "", "").find("page"),
              stock_search_form(cyr, 1, "", "").find("page"))
        << "100 letters, not 100 bytes";
}

TEST(StockRoutes, AcceptsAndMapsOnlyTheStockHosts) {
    cv::testing::ScopedEnv env{{"CV_API_BASE", "https://studio.example.com"},
                               {"CV_STOCK_FILE_BASE", std::nullopt},
                               {"CV_STOCK_SITE_HOST", std::nullopt}};
    const std::string relay = "https://studio.example.com/studio_stock_file.php?p=";
    struct Case {
        std::string url;
        bool accepted;
        std::optional<std::string> route;
    } cases[] = {
        {"https://cdn.pixabay.com/video/a.mp4", true, "https://cdn.pixabay.com/video/a.mp4"},
        {"http://cdn.pixabay.com/video/a.mp4", false, "http://cdn.pixabay.com/video/a.mp4"},
        {"https://pixabay.com/videos/x", true, std::nullopt},
        {"https://evil.example/a.mp4", false, std::nullopt},
        {relay + "%2Fvideo%2F2024%2Fclip.mp4", true, "https://cdn.pixabay.com/video/2024/clip.mp4"},
        {relay + "//video/clip.mp4", true, "https://cdn.pixabay.com/video/clip.mp4"},
        {"https://www.studio.example.com/studio_stock_file.php?x=1&p=/v.mp4&p=/w.mp4", true,
         "https://cdn.pixabay.com/v.mp4"},
        {relay + "https%3A%2F%2Fevil.example%2Fa.mp4", true, std::nullopt},
        {"https://studio.example.com/studio_stock_file.php", true, std::nullopt},
        {"https://studio.example.com/api_studio_stock.php?p=/v.mp4", true, std::nullopt},
        {"not a url", false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_stock_url(c.url), c.accepted) << c.url;
        EXPECT_EQ(stock_url_route(c.url), c.route) << c.url;
    }
    for (auto [id, ok] : std::vector<std::pair<std::string, bool>>{{"px123_4k", true},
                                                                   {std::string(40, 'a'), true},
                                                                   {std::string(41, 'a'), false},
                                                                   {"", false},
                                                                   {"a b", false},
                                                                   {"a.b", false},
                                                                   {"жж", false}})
        EXPECT_EQ(is_stock_id(id), ok) << id;
    struct Name {
        const char* in;
        const char* out;
    } names[] = {{"Sunset.mp4", "Sunset"},
                 {"Sunset.MP4", "Sunset"},
                 {"Sunset.Mp4", "Sunset.Mp4"},
                 {"  Sunset  .mp4 ", "Sunset"},
                 {"", "px1"},
                 {"a/b", "px1"},
                 {"end.", "px1"}};
    for (const auto& n : names) EXPECT_EQ(stock_base_name(n.in, "px1"), n.out) << n.in;
}

class StockDownloads : public InboxTest {
  protected:
    void SetUp() override {
        InboxTest::SetUp();
        auto port = fake::serve_as_api_base(fake_, env_);
        ASSERT_TRUE(port) << port.error();
        set_file_host(*port);
        reset_stock_direct_for_tests();
    }
    void TearDown() override {
        fake_.stop();
        reset_stock_direct_for_tests();
        InboxTest::TearDown();
    }
    void set_file_host(uint16_t port) {
        env_.set("CV_STOCK_FILE_BASE", "http://localhost:" + std::to_string(port) + "/stockcdn/");
    }
    std::string relay(const std::string& file) {
        return fake_.base_url() + "/studio_stock_file.php?p=%2Fvideo%2F" + file;
    }
    std::string direct(const std::string& file) {
        return "http://localhost:" + std::to_string(fake_.port()) + "/stockcdn/video/" + file;
    }
    fs::path stock() { return exports() / "Footage" / "Со стоков"; }
    void route(const char* r) { footage_set_stock_route(r); }
    std::vector<Json> stock_events() {
        std::vector<Json> out;
        for (const auto& e : events_.named("footage-stock-dl")) out.push_back(e.payload);
        return out;
    }

    fake::FakeService fake_;
};

TEST_F(StockDownloads, SearchPassesTheServicesJsonThrough) {
    auto r = footage_stock_search("море", 0, "latest");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["items"][0]["name"], "Закат над морем");
    auto sent = fake_.requests("api_studio_stock.php");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].form_value("page"), "1");
    EXPECT_EQ(sent[0].form_value("token"), "") << "sent empty when nobody is signed in";
    EXPECT_EQ(footage_stock_search("err", 1, "")->at("err"), "Сервис стоков недоступен")
        << "a JSON error answer is an answer";
    EXPECT_EQ(footage_stock_search("html", 1, "").error(), "Стоки не отвечают — попробуйте позже");
    env_.set("CV_API_BASE", "http://127.0.0.1:9");
    EXPECT_EQ(footage_stock_search("x", 1, "").error(), "Стоки не отвечают — проверьте интернет");
}

TEST_F(StockDownloads, AutoTriesTheFileHostFirstAndKeepsWhatItLearned) {
    route("auto");
    auto path = footage_stock_dl("px101", relay("clip-4096.mp4"), "Закат.mp4", 4096);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, (stock() / "Закат.mp4").string());
    EXPECT_EQ(read_file(*path).value(), fake::stock_file_bytes(4096));
    EXPECT_EQ(stock_direct(), true);
    EXPECT_EQ(fake_.requests("stockcdn/video/clip-4096.mp4").size(), 1u);
    EXPECT_TRUE(fake_.requests("studio_stock_file.php").empty());
    auto ev = stock_events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back(),
              (Json{{"id", "px101"}, {"got", 4096}, {"total", 4096}, {"done", true}, {"err", ""}}));
    // The file is in place with its size: handed back without a transfer.
    events_.clear();
    EXPECT_EQ(footage_stock_dl("px101", relay("clip-4096.mp4"), "Закат", 4096).value(), *path);
    EXPECT_TRUE(stock_events().empty());
    // Another clip of the same title never replaces it.
    auto other = footage_stock_dl("px102", relay("clip-2048.mp4"), "Закат", 2048);
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(*other, (stock() / "Закат 2.mp4").string());
    EXPECT_EQ(read_file(*path).value(), fake::stock_file_bytes(4096));

    // The file host unreachable: one try, then the relay, then the relay at once.
    set_file_host(9);
    auto via_relay = footage_stock_dl("px103", relay("clip-1000.mp4"), "Relay", 1000);
    ASSERT_TRUE(via_relay) << via_relay.error();
    EXPECT_EQ(stock_direct(), false);
    EXPECT_EQ(fake_.requests("studio_stock_file.php").size(), 1u);
    auto again = footage_stock_dl("px104", relay("clip-999.mp4"), "Relay2", 999);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(fake_.requests("studio_stock_file.php").size(), 2u);
}

TEST_F(StockDownloads, ResumesAppendsOnlyWhatContinuesTheFile) {
    route("direct");
    const std::string whole = fake::stock_file_bytes(4096);
    fs::create_directories(stock());
    fs::path part = stock() / ".px1.part";
    cv::testing::write_text(part, whole.substr(0, 1000));
    auto r = footage_stock_dl("px1", relay("clip-4096.mp4"), "A", 0);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(*r).value(), whole);
    auto sent = fake_.requests("stockcdn/video/clip-4096.mp4");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Range"), "bytes=1000-");
    auto ev = stock_events();
    ASSERT_GE(ev.size(), 2u);
    EXPECT_GT(ev[0]["got"].get<uint64_t>(), 1000u);

    // A whole partial file answered 416: taken as it is.
    cv::testing::write_text(part, whole);
    auto done = footage_stock_dl("px1", relay("clip-4096.mp4"), "B", 0);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file(*done).value(), whole);
    // A partial file longer than the server's: 416, but not the file; it starts over.
    cv::testing::write_text(part, whole + "garbage");
    auto over = footage_stock_dl("px1", relay("clip-4096.mp4"), "C", 0);
    ASSERT_TRUE(over) << over.error();
    EXPECT_EQ(read_file(*over).value(), whole);
    // A server that ignores the range: the file starts over from 0.
    cv::testing::write_text(part, "junk that must not stay");
    auto full = footage_stock_dl("px1", relay("norange-300.mp4"), "D", 0);
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(read_file(*full).value(), fake::stock_file_bytes(300));
}

TEST_F(StockDownloads, FailuresKeepThePartialFileAndSayWhy) {
    route("direct");
    struct Case {
        std::string file;
        std::string error;
    } cases[] = {
        {"html-10.mp4", "Сток отдал страницу вместо файла"},
        {"missing-10.mp4", "Сток не отдал файл (404)"},
        {"cut-100.mp4", "Файл скачался не целиком"},
    };
    for (const auto& c : cases) {
        events_.clear();
        auto r = footage_stock_dl("px9", relay(c.file), "N", 100);
        EXPECT_EQ(r.error(), c.error) << c.file;
        auto ev = stock_events();
        ASSERT_FALSE(ev.empty());
        EXPECT_EQ(
            ev.back(),
            (Json{{"id", "px9"}, {"got", 0}, {"total", 100}, {"done", true}, {"err", c.error}}));
    }
    EXPECT_EQ(cv::testing::read_text(stock() / ".px9.part"),
              fake::stock_file_bytes(100).substr(0, 50))
        << "what arrived stays for the next try";
    EXPECT_EQ(stock_direct(), std::nullopt) << "only auto learns";
    set_file_host(9);
    EXPECT_EQ(footage_stock_dl("px9", relay("clip-10.mp4"), "N", 0).error(),
              "Нет связи — проверьте интернет");
    EXPECT_EQ(stock_direct(), std::nullopt);

    // Cut bytes arrived: the file host is not marked as failing; the relay is tried.
    route("auto");
    set_file_host(fake_.port());
    EXPECT_EQ(footage_stock_dl("px8", relay("cut-100.mp4"), "N", 0).error(),
              "Файл скачался не целиком");
    EXPECT_EQ(stock_direct(), std::nullopt);
    EXPECT_EQ(fake_.requests("studio_stock_file.php").size(), 1u);
}

// A 200 whose body is no video is never kept as the clip.
TEST_F(StockDownloads, ABodyThatIsNoVideoIsRefused) {
    route("direct");
    auto r = footage_stock_dl("px6", relay("json-10.mp4"), "J", 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Сток отдал страницу вместо файла");
    EXPECT_FALSE(fs::exists(stock() / "J.mp4"));
    EXPECT_FALSE(fs::exists(stock() / ".px6.part"));
}

TEST_F(StockDownloads, ABodyWithoutALengthIsWholeWhenItEndsCleanly) {
    route("corvanta");
    auto r = footage_stock_dl("px5", relay("nolen-777.mp4"), "Len", 900);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(*r).value(), fake::stock_file_bytes(777));
    EXPECT_TRUE(fake_.requests("stockcdn/video/nolen-777.mp4").empty())
        << "corvanta: the relay only";
}

TEST_F(StockDownloads, RefusesBadArgumentsAndASecondRunOfOneId) {
    for (auto [id, url] : std::vector<std::pair<std::string, std::string>>{
             {std::string(41, 'a'), relay("clip-1.mp4")},
             {"a b", relay("clip-1.mp4")},
             {"px1", "https://evil.example/x.mp4"},
             {"px1", "ftp://localhost/x.mp4"}})
        EXPECT_EQ(footage_stock_dl(id, url, "n", 0).error(), "bad_url") << id << " " << url;
    EXPECT_TRUE(stock_events().empty());

    route("corvanta");
    fake_.hold("studio_stock_file.php");
    auto first = std::async(std::launch::async,
                            [&] { return footage_stock_dl("px7", relay("clip-64.mp4"), "n", 0); });
    ASSERT_TRUE(fake_.wait_for_requests("studio_stock_file.php", 1));
    EXPECT_EQ(footage_stock_dl("px7", relay("clip-64.mp4"), "n", 0).error(), "busy");
    fake_.release("studio_stock_file.php");
    ASSERT_TRUE(first.get());
    EXPECT_TRUE(footage_stock_dl("px7", relay("clip-64.mp4"), "n", 0));
}

TEST_F(StockDownloads, PreviewsFetchTheClipByTheSameRoutes) {
    // No preview engine: only the fetch into the cache is looked at here.
    env_.set("CV_FOOT_PY", "/no/such/python");
    previews::set_stock_hooks(stock_preview_hooks());
    struct Unhook {
        ~Unhook() { previews::set_stock_hooks({}); }
    } unhook;
    const fs::path cache =
        footage::with_footage([](footage::FootageStore& s) { return s.cache_dir; }) / "stock";

    route("auto");
    auto item = previews::prepare_stock_preview("px301", relay("clip-4096.mp4"));
    ASSERT_TRUE(item) << item.error();
    EXPECT_EQ(fs::path(item->path), cache / "px301.mp4");
    EXPECT_EQ(read_file(item->path).value(), fake::stock_file_bytes(4096));
    EXPECT_EQ(stock_direct(), true);
    EXPECT_EQ(fake_.requests("stockcdn/video/clip-4096.mp4").size(), 1u);
    EXPECT_TRUE(fake_.requests("studio_stock_file.php").empty());
    ASSERT_TRUE(previews::prepare_stock_preview("px301", relay("clip-4096.mp4")));
    EXPECT_EQ(fake_.requests("stockcdn/video/clip-4096.mp4").size(), 1u) << "kept, not fetched";

    // The file host unreachable: the relay, and the file host is given up on.
    reset_stock_direct_for_tests();
    set_file_host(9);
    auto relayed = previews::prepare_stock_preview("px302", relay("clip-1000.mp4"));
    ASSERT_TRUE(relayed) << relayed.error();
    EXPECT_EQ(read_file(relayed->path).value(), fake::stock_file_bytes(1000));
    EXPECT_EQ(stock_direct(), false);
    EXPECT_EQ(fake_.requests("studio_stock_file.php").size(), 1u);

    // A page instead of the clip is a failure, and nothing is taken for the clip.
    route("corvanta");
    EXPECT_EQ(previews::prepare_stock_preview("px303", relay("html-10.mp4")).error(),
              "Сток отдал страницу вместо файла");
    EXPECT_FALSE(fs::exists(cache / "px303.mp4"));
}

TEST_F(StockDownloads, TheDirectStateChangesAreAnnouncedOnce) {
    events_.clear();
    set_stock_direct(true);
    set_stock_direct(true);
    EXPECT_EQ(events_.named("footage-state").size(), 1u);
    set_stock_direct(false);
    auto states = events_.named("footage-state");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[1].payload["stock_direct"], false);
    EXPECT_EQ(footage_set_stock_route("Direct").stock_route, "auto");
    EXPECT_EQ(footage_set_stock_route("corvanta").stock_route, "corvanta");
}

}  // namespace
}  // namespace cv::inbox
