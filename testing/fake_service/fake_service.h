#pragma once
// A stand-in for the maker's web service, on 127.0.0.1 at an ephemeral port.
// It records every request (method, path, query, headers, raw body) and
// answers each path either from what a test programmed for it (status,
// body, delay, or a dropped connection) or with the behaviour of the real
// site: accounts with password and browser log-in, status, registration and
// reset with e-mailed codes, feedback, telemetry sinks and the inbox.
//
// Used as a library by C++ tests and as the program `fake_service` by the
// browser tests, which program and read it over HTTP under /__fake/.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv::fake {

struct Header {
    std::string name;
    std::string value;
};
inline auto json_record(Header*) {
    using namespace json;
    return record<Header>("Header", field("name", &Header::name), field("value", &Header::value));
}

struct RecordedRequest {
    std::string method;
    std::string path;   // without the leading "/": "api_login.php"
    std::string query;  // raw, without "?"
    std::vector<Header> headers;
    std::string body;

    // Case-insensitive; empty when absent.
    std::string header(std::string_view name) const;
    // The form body decoded, pairs in order.
    std::vector<std::pair<std::string, std::string>> form() const;
    std::string form_value(std::string_view key) const;
    // The body as JSON; null when it is not JSON.
    Json json() const;
};
inline auto json_record(RecordedRequest*) {
    using namespace json;
    using R = RecordedRequest;
    return record<R>("RecordedRequest", field("method", &R::method), field("path", &R::path),
                     field("query", &R::query), field("headers", &R::headers),
                     field("body", &R::body));
}

struct ProgrammedReply {
    uint16_t status = 200;
    std::string body = {};
    std::string content_type = "text/plain; charset=utf-8";
    uint32_t delay_ms = 0;       // wait before answering
    bool drop = false;           // send the headers, then close without the body
    uint32_t times = 0;          // 0: every request from now on; n: the next n requests
    std::string body_file = {};  // when set, the body is this file's bytes (archives)
    std::string location = {};   // when set, sent as the Location header (redirects)
    bool chunked = false;        // no Content-Length: the body goes out in chunks
};
inline auto json_record(ProgrammedReply*) {
    using namespace json;
    using P = ProgrammedReply;
    return record<P>("ProgrammedReply", field("status", &P::status, uint16_t{200}),
                     field("body", &P::body),
                     field("content_type", &P::content_type, "text/plain; charset=utf-8"),
                     field("delay_ms", &P::delay_ms), field("drop", &P::drop),
                     field("times", &P::times), field("body_file", &P::body_file),
                     field("location", &P::location), field("chunked", &P::chunked));
}

struct FakeUser {
    std::string email;
    std::string password;
    std::string nickname;
    std::string token;
};
inline auto json_record(FakeUser*) {
    using namespace json;
    return record<FakeUser>("FakeUser", field("email", &FakeUser::email, required),
                            field("password", &FakeUser::password),
                            field("nickname", &FakeUser::nickname),
                            field("token", &FakeUser::token));
}

// The start-up script of the standalone program.
struct FakeScript {
    std::vector<FakeUser> users;
    std::map<std::string, ProgrammedReply> replies;
    std::vector<Json> inbox;
    std::string mail_code;  // the code "e-mailed" by registration and reset
};
inline auto json_record(FakeScript*) {
    using namespace json;
    using S = FakeScript;
    return record<S>("FakeScript", field("users", &S::users), field("replies", &S::replies),
                     field("inbox", &S::inbox), field("mail_code", &S::mail_code));
}

// The account every fresh fake knows.
FakeUser default_user();

class FakeService {
  public:
    FakeService();
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // Listens on 127.0.0.1 (port 0: any free one) on threads of its own.
    Result<uint16_t> start(uint16_t port = 0);
    void stop();
    uint16_t port() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>"

    void program(std::string_view path, ProgrammedReply reply);
    void clear_programs();
    // Requests in arrival order; only those of `path` when it is given.
    std::vector<RecordedRequest> requests(std::string_view path = {}) const;
    void clear_requests();
    // Waits until at least `count` requests of `path` arrived (generous
    // deadline for loaded machines); false when they never came.
    bool wait_for_requests(std::string_view path, size_t count,
                           std::chrono::milliseconds deadline = std::chrono::seconds(60)) const;
    // Requests of `path` wait, after being recorded, until release(path):
    // lets a test act while a request is in flight.
    void hold(std::string_view path);
    void release(std::string_view path);

    void add_user(FakeUser user);
    std::optional<FakeUser> user(std::string_view email) const;
    void remove_user(std::string_view email);
    // Inbox items (objects with at least "id"); read marks by id.
    void add_inbox_item(Json item);
    std::vector<int64_t> read_ids() const;
    void set_mail_code(std::string code);
    // Whom the browser log-in page signs in (default: the default user).
    void set_browser_user(std::string email);
    void apply_script(const FakeScript& script);

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// Plays the browser: GETs `url` and follows redirects (also to 127.0.0.1
// listeners); answers the final status. Blocks.
Result<long> browse(std::string_view url);
// browse() on a detached thread, as a browser opened by the desktop would.
void browse_detached(std::string url);

}  // namespace cv::fake
