// Avatars against the fake service: which addresses may be fetched, the
// Content-Type and size cases of a download, the data URLs an upload takes
// and the form the service receives.
#include "people/avatar.h"

#include <gtest/gtest.h>

#include <tuple>

#include "core/base64.h"
#include "people/test_support.h"
#include "service/identity.h"

namespace cv::people {
namespace {

using Avatars = PeopleTest;

TEST_F(Avatars, OnlyTheServiceAvatarAddressesMayBeFetched) {
    const std::string base = fake_.base_url();
    struct Case {
        std::string url;
        bool allowed;
    } cases[] = {
        {base + "/avatar.php?", true},
        {base + "/avatar.php?id=5", true},
        {base + "/uploads/avatars/", true},
        {base + "/studio_people_avatars/3.svg", true},
        {base + "/uploads/avatar/3.svg", false},
        {base + "/UPLOADS/AVATARS/3.svg", false},
        {base + "/avatar.php", false},
        {"https://127.0.0.1:" + std::to_string(fake_.port()) + "/avatar.php?id=1", false},
        {"http://127.0.0.2:" + std::to_string(fake_.port()) + "/avatar.php?id=1", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_avatar_url(c.url), c.allowed) << c.url;
    auto r = people_avatar(base + "/uploads/avatar/3.svg");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "bad");
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(Avatars, DownloadsAnswerDataUrlsByTheirContentType) {
    const std::string base = fake_.base_url() + "/studio_people_avatars/";
    struct Case {
        std::string name;
        std::string answer;  // the data URL's start, or the error
    } cases[] = {
        {"m.svg", "data:image/svg+xml;base64,"},
        {"param.png", "data:image/png;base64,"},
        {"exact.png", "data:image/png;base64,"},
        {"upper.png", "type"},
        {"html.png", "type"},
        {"notype.png", "type"},
        {"missing.png", "type"},
        {"over.png", "big"},
        {"gone.png", "net"},
    };
    for (const auto& c : cases) {
        auto r = people_avatar(base + c.name);
        if (c.answer.starts_with("data:")) {
            ASSERT_TRUE(r) << c.name << ": " << r.error();
            EXPECT_TRUE(r->starts_with(c.answer)) << c.name << ": " << r->substr(0, 40);
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), c.answer) << c.name;
        }
    }
    // The body round-trips through the data URL.
    auto r = people_avatar(base + "exact.png");
    ASSERT_TRUE(r);
    auto bytes = base64_decode(r->substr(std::string("data:image/png;base64,").size()));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, std::string(1'000'000, 'x'));
    EXPECT_EQ(fake_.requests().back().header("User-Agent"), "CorvantaApp/1.0");
}

TEST_F(Avatars, ADownloadThatOutlastsItsTenSecondsIsNet) {
    fake::ProgrammedReply slow;
    slow.body = "late";
    slow.content_type = "image/png";
    slow.delay_ms = 11'000;
    fake_.program("studio_people_avatars/slow.png", slow);
    auto r = people_avatar(fake_.base_url() + "/studio_people_avatars/slow.png");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "net");
}

TEST_F(Avatars, AnAddressThatIsExactlyAPrefixIsFetched) {
    auto r = people_avatar(fake_.base_url() + "/avatar.php?");
    EXPECT_TRUE(r) << r.error();
    EXPECT_EQ(sent("avatar.php"), 1u);
}

std::string data_url(const std::string& type, const std::string& bytes) {
    return "data:" + type + ";base64," + base64_encode(bytes);
}

TEST(AvatarDataUrls, AcceptOnlyTheThreePictureTypesInBase64) {
    struct Case {
        std::string data;
        std::string error;  // empty: accepted
    } cases[] = {
        {data_url("image/png", "png!"), ""},
        {data_url("image/jpeg", "jpg!"), ""},
        {data_url("image/webp", "webp"), ""},
        {"data:image/png;base64,  " + base64_encode("abc") + "\n", ""},
        {data_url("image/gif", "gif!"), "bad"},
        {data_url("IMAGE/PNG", "png!"), "bad"},
        {"data:image/png;charset=utf-8," + base64_encode("x"), "bad"},
        {"data:image/png;base64" + base64_encode("x"), "bad"},
        {" " + data_url("image/png", "png!"), "bad"},
        {"data:;base64,AAAA", "bad"},
        {"data:image/png;base64,not base64!", "bad"},
        {"data:image/png;base64,QQ", "bad"},
        {data_url("image/jpeg", std::string(409'600, 'j')), ""},
        {data_url("image/jpeg", std::string(409'601, 'j')), "big"},
    };
    for (const auto& c : cases) {
        auto r = parse_avatar_data_url(c.data);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.data.substr(0, 40) << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << c.data.substr(0, 40);
            EXPECT_EQ(r.error(), c.error) << c.data.substr(0, 40);
        }
    }
}

TEST_F(Avatars, UploadsThePictureAsTheFormsLastPart) {
    sign_in(fake::default_user());
    const std::string jpeg = "\xFF\xD8\xFF\xE0 a small jpeg";
    auto r = people_avatar_set(data_url("image/jpeg", jpeg));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["ok"], true);
    Json parts = last_form("api_studio_people_avatar.php");
    ASSERT_EQ(parts.size(), 5u) << json::dump(parts);
    const char* names[] = {"hwid", "token", "dev", "version", "file"};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(parts[i]["name"], names[i]);
    EXPECT_EQ(parts[0]["value"], service::hardware_id());
    EXPECT_EQ(parts[1]["value"], fake::default_user().token);
    EXPECT_EQ(parts[2]["value"], "false");
    EXPECT_EQ(parts[3]["value"], "1.0.39");
    EXPECT_EQ(parts[4]["filename"], "photo.jpg");
    EXPECT_EQ(parts[4]["content_type"], "image/jpeg");
    EXPECT_EQ(base64_decode(parts[4]["data"].get<std::string>()), jpeg);
    // The service serves what it got back at the address it answered.
    auto back = people_avatar((*r)["me"]["avatar"].get<std::string>());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, data_url("image/jpeg", jpeg));
}

TEST_F(Avatars, ABlankValueClearsThePhoto) {
    for (const char* blank : {"", "   ", "\n\t"}) {
        fake_.clear_requests();
        auto r = people_avatar_set(blank);
        ASSERT_TRUE(r) << r.error();
        Json parts = last_form("api_studio_people_avatar.php");
        ASSERT_EQ(parts.size(), 5u);
        EXPECT_EQ(parts[4]["name"], "clear");
        EXPECT_EQ(parts[4]["value"], "1");
    }
}

TEST_F(Avatars, UploadFailures) {
    auto bad = people_avatar_set("data:image/gif;base64,R0lG");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "bad");
    auto big = people_avatar_set(data_url("image/png", std::string(409'601, 'p')));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "big");
    EXPECT_EQ(sent("api_studio_people_avatar.php"), 0u);

    // What a reachable service sent is never "no connection".
    const std::tuple<uint16_t, std::string, std::string> failures[] = {
        {500, R"({"ok":true})", "server"},
        {200, "<html></html>", "bad_reply"},
        {200, "", "bad_reply"}};
    for (const auto& [status, body, error] : failures) {
        answer("api_studio_people_avatar.php", status, body);
        auto r = people_avatar_set(data_url("image/png", "png!"));
        ASSERT_FALSE(r) << status << body;
        EXPECT_EQ(r.error(), error);
    }
    answer("api_studio_people_avatar.php", 200, R"({"ok":false,"error":"limit"})");
    auto limit = people_avatar_set(data_url("image/png", "png!"));
    ASSERT_TRUE(limit);
    EXPECT_EQ(json::dump(*limit), R"({"ok":false,"error":"limit"})");
}

}  // namespace
}  // namespace cv::people
