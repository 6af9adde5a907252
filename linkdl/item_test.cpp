// The download item's JSON form, the history file's reading rules, ids and
// the retry reset; the error messages and replies.
#include "linkdl/item.h"

#include <gtest/gtest.h>

#include "linkdl/errors.h"

namespace cv::linkdl {
namespace {

LdItem sample() {
    LdItem i;
    i.id = "18bcfe5680001";
    i.key = "0123456789abcdef";
    i.url = "https://example.com/v";
    i.title = "Клип «один»";
    i.duration = 12.5;
    i.quality = 1080;
    i.to = 30.5;
    i.state = "download";
    i.stage = "Скачиваю";
    i.pct = 1.0;
    i.got = 10;
    i.total = 20;
    i.at = 1700000000;
    return i;
}

TEST(LinkItem, WritesEveryKeyInRecordOrderAndReadsBack) {
    const std::string text = json::encode(sample());
    EXPECT_EQ(text,
              R"({"id":"18bcfe5680001","key":"0123456789abcdef","url":"https://example.com/v",)"
              R"("site":"","title":"Клип «один»","channel":"","thumb":"","duration":12.5,)"
              R"("quality":1080,"label":"","audio_only":false,"from":null,"to":30.5,)"
              R"("state":"download","stage":"Скачиваю","pct":1.0,"speed":0.0,"eta":0.0,)"
              R"("got":10,"total":20,"path":"","size":0,"err":"","err_text":"","at":1700000000,)"
              R"("done_at":0,"why":"","name":""})");
    auto back = json::decode_text<LdItem>(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, sample());
    // Keys read in any order still write in record order.
    auto shuffled = json::decode_text<LdItem>(R"({"name":"n","id":"x","from":12})");
    ASSERT_TRUE(shuffled);
    EXPECT_EQ(shuffled->from, 12.0);
    EXPECT_EQ(json::encode(*shuffled).substr(0, 9), R"({"id":"x")");
}

TEST(LinkHistory, ReadingRules) {
    struct Case {
        const char* text;
        bool readable;
        size_t items;
        size_t skipped;
    } cases[] = {
        {"{}", true, 0, 0},
        {" \n{}\t", true, 0, 0},
        {"", false, 0, 0},
        {"{} x", false, 0, 0},
        {"not json", false, 0, 0},
        {R"({"dir":"/d","upd":5,"items":[{"id":"a","state":"done"}],"extra":[1]})", true, 1, 0},
        {R"(["/d",5,[{"id":"a"}]])", true, 1, 0},
        {R"({"dir":1})", false, 0, 0},
        {R"({"upd":-1})", false, 0, 0},
        {R"({"dir":"a","dir":"b"})", false, 0, 0},
        {R"({"items":{}})", false, 0, 0},
        // One broken item costs only itself.
        {R"({"items":[{"id":"a"},{"id":"b","got":12.0},null,{"title":null},{"quality":-1},)"
         R"({"id":"c","state":"x","state":"y"},{"id":"d","unknown":[1,2]}]})",
         true, 2, 5},
    };
    for (const auto& c : cases) {
        auto r = read_link_history(c.text);
        EXPECT_EQ(r.has_value(), c.readable) << c.text;
        if (!r) continue;
        EXPECT_EQ(r->history.items.size(), c.items) << c.text;
        EXPECT_EQ(r->skipped, c.skipped) << c.text;
    }
    auto r = read_link_history(R"({"items":[{"id":"a","state":"queued"}],"upd":7,"dir":"/x"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->history.dir, "/x");
    EXPECT_EQ(r->history.upd, 7u);
    const auto& only = r->history.items.at(0);
    EXPECT_EQ(only.state, "queued");
    EXPECT_EQ(only.title, "");
    EXPECT_FALSE(only.from.has_value());
    EXPECT_EQ(write_link_history(r->history).substr(0, 24), R"({"dir":"/x","upd":7,"ite)");
}

TEST(LinkItem, IdsAndRetryReset) {
    EXPECT_EQ(make_link_item_id(1700000000000, 10), "18bcfe5680000a");
    EXPECT_EQ(make_link_item_id(1700000000000, 4096), "18bcfe56800000");
    EXPECT_EQ(make_link_item_id(1700000000000, 4095), "18bcfe56800fff");
    auto a = new_link_item_id(), b = new_link_item_id();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), 14u);

    LdItem failed = sample();
    failed.state = "error";
    failed.err = "network";
    failed.err_text = "t";
    failed.why = "w";
    failed.path = "/p.mp4";
    failed.done_at = 3;
    LdItem reset = reset_link_item(failed);
    EXPECT_EQ(reset.state, "queued");
    EXPECT_EQ(reset.stage, "В очереди");
    EXPECT_EQ(reset.err + reset.err_text + reset.why, "");
    EXPECT_EQ(reset.pct + reset.speed + reset.eta, 0.0);
    EXPECT_EQ(reset.got + reset.total + reset.done_at, 0u);
    EXPECT_EQ(reset.id, failed.id);
    EXPECT_EQ(reset.path, failed.path);
    EXPECT_EQ(reset.at, failed.at);
    EXPECT_EQ(reset.to, failed.to);
}

TEST(LinkErrors, MessagesWhyAndReply) {
    EXPECT_EQ(link_error_message("slow", ""), link_error_message("slow", "YouTube"));
    EXPECT_NE(link_error_message("slow", "VK"), link_error_message("slow", "YouTube"));
    EXPECT_EQ(link_error_message("whatever"), link_error_message("unknown"));
    EXPECT_EQ(link_error_message("canceled"), "Отменено");
    EXPECT_EQ(link_error_why("WARNING: x\nERROR: [youtube] abc: Sign in to confirm your age\n"),
              "[youtube] abc: Sign in to confirm your age");
    EXPECT_EQ(link_error_why("только кириллица"), "");
    EXPECT_EQ(link_error_why(std::string(200, 'a')).size(), 80u);
    EXPECT_EQ(link_error_reply({"no_tools", "HTTP 404"}),
              R"({"err":"no_tools","err_text":"Не удалось скачать загрузчик — проверьте интернет )"
              R"(и нажмите «Повторить»","why":""})");
    EXPECT_EQ(link_error_reply({"unknown", "ERROR: boom"}).substr(0, 16), R"({"err":"unknown")");
    EXPECT_NE(link_error_reply({"unknown", "ERROR: boom"}).find(R"("why":"boom")"),
              std::string::npos);
}

}  // namespace
}  // namespace cv::linkdl
