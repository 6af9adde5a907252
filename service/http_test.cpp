// The shared client's reply limit, against the fake web service.
#include "service/http.h"

#include "service/http_reason.h"
#include "service/test_support.h"

namespace cv::service {
namespace {

// Error texts show these, and the preview proxy writes them into status lines.
TEST(HttpReason, StandardPhrasesAndTheUnknownMarker) {
    const std::pair<long, const char*> cases[] = {
        {404, "404 Not Found"},
        {203, "203 Non-Authoritative Information"},
        {416, "416 Range Not Satisfiable"},
        {503, "503 Service Unavailable"},
        {599, "599 <unknown status code>"},
        {0, "0 <unknown status code>"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(status_with_reason(code), text);
    EXPECT_EQ(http_reason_phrase(599), "");
}

class HttpReplyLimit : public ServiceTest {};

TEST_F(HttpReplyLimit, RepliesPastTheLimitFailAsANetworkFailure) {
    struct Case {
        const char* what;
        size_t bytes;
        bool ok;
    };
    const Case cases[] = {
        {"small", 1000, true},
        {"at the limit", kMaxReplyBytes, true},
        {"one byte past", kMaxReplyBytes + 1, false},
        {"far past", 3 * kMaxReplyBytes, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake_.program("big.php", fake::ProgrammedReply{200, std::string(c.bytes, 'x')});
        const std::string url = fake_.base_url() + "/big.php";
        for (bool post : {false, true}) {
            auto r = post ? http_post(api_http_client(), url, kJsonType, "{}")
                          : http_get(api_http_client(), url);
            ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error());
            if (c.ok) {
                EXPECT_EQ(r->body.size(), c.bytes);
            } else {
                EXPECT_EQ(r.error().rfind("error sending request for url (" + url + "): ", 0), 0u)
                    << r.error();
            }
        }
    }
}

// A POST the service may have taken is never sent again: a reply slower
// than the time-out or a connection lost halfway fail the call, and the
// service saw the request once (a second statistics upload would count
// twice).
TEST_F(HttpReplyLimit, APostThatReachedTheServiceIsSentOnce) {
    struct Case {
        const char* what;
        fake::ProgrammedReply reply;
    };
    fake::ProgrammedReply slow{200, "late"};
    slow.delay_ms = 3000;  // ten times the client's time-out
    fake::ProgrammedReply dropped{200, std::string(4096, 'x')};
    dropped.drop = true;
    const Case cases[] = {{"slower than the time-out", slow}, {"lost halfway", dropped}};
    HttpClient fresh =
        make_client(kUserAgent, std::chrono::seconds(60), std::chrono::milliseconds(300));
    HttpClient pooled = fresh;
    pooled.pool = make_connection_pool();
    for (const auto& c : cases) {
        for (const HttpClient* client : {&fresh, &pooled}) {
            SCOPED_TRACE(std::string(c.what) + (client->pool ? ", pooled" : ", fresh"));
            fake_.clear_requests();
            // A pooled client's connection is already open and gets reused.
            fake_.program("warm.php", fake::ProgrammedReply{200, "ok"});
            ASSERT_TRUE(http_post(*client, fake_.base_url() + "/warm.php", kFormType, "a=1"));
            fake_.program("sync.php", c.reply);
            auto r = http_post(*client, fake_.base_url() + "/sync.php", kFormType, "stats=1");
            EXPECT_FALSE(r);
            EXPECT_EQ(fake_.requests("sync.php").size(), 1u);
        }
    }
}

}  // namespace
}  // namespace cv::service
