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

}  // namespace
}  // namespace cv::service
