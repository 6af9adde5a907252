#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "commands/in_turn.h"
#include "resolve/console.h"

namespace cv::cmd {
namespace {

// Collects the answers of one call; the test waits for the first one and
// checks that no second one ever came.
struct Answers {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Result<Json>> got;
    std::thread::id answered_on;

    Respond respond() {
        return [this](Result<Json> r) {
            std::lock_guard lock(mu);
            got.push_back(std::move(r));
            answered_on = std::this_thread::get_id();
            cv.notify_all();
        };
    }
    Result<Json> wait() {
        std::unique_lock lock(mu);
        cv.wait_for(lock, std::chrono::seconds(120), [&] { return !got.empty(); });
        return got.empty() ? fail("no answer") : got.front();
    }
};

std::atomic<int> handler_runs{0};

struct DelayArgs {
    float value = 0;
};
auto json_record(DelayArgs*) {
    using namespace json;
    return record<DelayArgs>("DelayArgs", field("value", &DelayArgs::value, required));
}
struct CountArgs {
    int32_t n = 0;
};
auto json_record(CountArgs*) {
    using namespace json;
    return record<CountArgs>("CountArgs", field("n", &CountArgs::n, required));
}
struct PathArgs {
    std::string path;
};
auto json_record(PathArgs*) {
    using namespace json;
    return record<PathArgs>("PathArgs", field("path", &PathArgs::path, required));
}
struct OptionalArgs {
    std::optional<bool> flag;
    std::optional<std::string> name;
};
auto json_record(OptionalArgs*) {
    using namespace json;
    return record<OptionalArgs>("OptionalArgs", field("flag", &OptionalArgs::flag),
                                field("name", &OptionalArgs::name));
}
struct IdsArgs {
    std::vector<int64_t> ids;
};
auto json_record(IdsArgs*) {
    using namespace json;
    return record<IdsArgs>("IdsArgs", field("ids", &IdsArgs::ids, required));
}
struct ParamsArgs {
    std::vector<resolve::ParamSet> params;
};
auto json_record(ParamsArgs*) {
    using namespace json;
    return record<ParamsArgs>("ParamsArgs", field("params", &ParamsArgs::params, required));
}

const std::vector<Row>& test_rows() {
    static const std::vector<Row> rows = {
        row<DelayArgs>("set_delay", Kind::sync,
                       [](const DelayArgs& a) {
                           ++handler_runs;
                           return a.value;
                       }),
        row<CountArgs>("take_i32", Kind::sync,
                       [](const CountArgs& a) {
                           ++handler_runs;
                           return a.n;
                       }),
        row<PathArgs>("open_folder", Kind::sync, [](const PathArgs&) {}),
        row<OptionalArgs>("all_optional", Kind::sync,
                          [](const OptionalArgs& a) {
                              return Json::array({json::to_json(a.flag), json::to_json(a.name)});
                          }),
        row<IdsArgs>("inbox_read", Kind::async, [](const IdsArgs& a) { return a.ids.size(); }),
        row<ParamsArgs>("davinci_set_params", Kind::sync,
                        [](const ParamsArgs& a) {
                            Json out = Json::array();
                            for (auto& i : a.params) out.push_back(Json::array({i.id, i.value}));
                            return out;
                        }),
        row("busy", Kind::sync, []() -> Reply { return fail("busy"); }),
        row("nan", Kind::sync, [] { return std::nan(""); }),
        row("throws", Kind::sync, []() -> Reply { throw std::runtime_error("disk on fire"); }),
        row("async_throws", Kind::async,
            []() -> Reply { throw std::runtime_error("disk on fire"); }),
        row("async_slow", Kind::async, [] { return "done"; }),
        row("launched_by_autostart", Kind::sync, [] { return "a feature row must not shadow it"; }),
    };
    return rows;
}

Result<Json> call(std::string name, Json args) {
    Answers a;
    dispatch_command_in(test_rows(), Call{std::move(name), "main", std::move(args)}, a.respond());
    auto r = a.wait();
    std::lock_guard lock(a.mu);
    EXPECT_EQ(a.got.size(), 1u);
    return r;
}

std::string text(const Result<Json>& r) {
    return r ? "value " + json::dump(*r) : "error " + r.error();
}

TEST(Dispatcher, NamesMatchByteForByte) {
    struct Case {
        std::string name;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"busy", "error busy"},
        {"Busy", "error command Busy not found"},
        {"busy ", "error command busy  not found"},
        {" busy", "error command  busy not found"},
        {"bus", "error command bus not found"},
        {"busyy", "error command busyy not found"},
        {"", "error command  not found"},
        {"бизи", "error command бизи not found"},
        {std::string("busy\0x", 6), "error command " + std::string("busy\0x", 6) + " not found"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(call(c.name, Json::object())), c.answer) << c.name;
}

TEST(Dispatcher, ArgumentsAreReadWithTheirTypeRules) {
    struct Case {
        const char* what;
        std::string cmd;
        const char* args;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"f32 from an integer", "set_delay", R"({"value":1})", "value 1.0"},
        {"f32 nearest single", "set_delay", R"({"value":0.3})", "value 0.3"},
        {"missing key", "set_delay", R"({})",
         "error invalid args `value` for command `set_delay`: command set_delay missing required "
         "key value"},
        {"not an object", "set_delay", R"([1])",
         "error invalid args `value` for command `set_delay`: command set_delay missing required "
         "key value"},
        {"null object", "set_delay", "null",
         "error invalid args `value` for command `set_delay`: command set_delay missing required "
         "key value"},
        {"text for f32", "set_delay", R"({"value":"1"})",
         "error invalid args `value` for command `set_delay`: invalid type: string \"1\", expected "
         "f32"},
        {"null for f32", "set_delay", R"({"value":null})",
         "error invalid args `value` for command `set_delay`: invalid type: null, expected f32"},
        {"extra keys", "take_i32", R"({"n":-7,"m":1})", "value -7"},
        {"i32 fraction", "take_i32", R"({"n":1.5})",
         "error invalid args `n` for command `take_i32`: invalid type: floating point `1.5`, "
         "expected i32"},
        {"i32 too big", "take_i32", R"({"n":2147483648})",
         "error invalid args `n` for command `take_i32`: invalid value: integer `2147483648`, "
         "expected i32"},
        {"text given a number", "open_folder", R"({"path":5})",
         "error invalid args `path` for command `open_folder`: invalid type: integer `5`, expected "
         "a string"},
        {"keys are exact", "open_folder", R"({"Path":"/x"})",
         "error invalid args `path` for command `open_folder`: command open_folder missing "
         "required key path"},
        {"all optional, none given", "all_optional", "null", "value [null,null]"},
        {"optional null", "all_optional", R"({"flag":null,"name":"x"})", "value [null,\"x\"]"},
        {"optional wrong kind", "all_optional", R"({"flag":1})",
         "error invalid args `flag` for command `all_optional`: invalid type: integer `1`, "
         "expected a boolean"},
        {"list of i64 with a fraction", "inbox_read", R"({"ids":[1,2.5]})",
         "error invalid args `ids` for command `inbox_read`: invalid type: floating point `2.5`, "
         "expected i64"},
        {"async reads like sync", "inbox_read", R"({})",
         "error invalid args `ids` for command `inbox_read`: command inbox_read missing required "
         "key ids"},
        {"async value", "inbox_read", R"({"ids":[1,2]})", "value 2"},
        {"param sets in both forms", "davinci_set_params",
         R"({"params":[["a",1],{"id":"b","value":{"x":null},"other":3}]})",
         R"(value [["a",1],["b",{"x":null}]])"},
        {"param set of one element", "davinci_set_params", R"({"params":[["a"]]})",
         "error invalid args `params` for command `davinci_set_params`: invalid length 1, expected "
         "struct "
         "ParamSet with 2 elements"},
        {"param set of three elements", "davinci_set_params", R"({"params":[["a",1,2]]})",
         "error invalid args `params` for command `davinci_set_params`: invalid length 3, expected "
         "fewer "
         "elements in array"},
        {"param set without value", "davinci_set_params", R"({"params":[{"id":"a"}]})",
         "error invalid args `params` for command `davinci_set_params`: missing field `value`"},
        {"param set with a repeated id", "davinci_set_params",
         R"({"params":[{"id":"a","id":"b","value":1}]})",
         "error invalid args `params` for command `davinci_set_params`: duplicate field `id`"},
        {"params not a list", "davinci_set_params", R"({"params":{}})",
         "error invalid args `params` for command `davinci_set_params`: invalid type: map, "
         "expected a sequence"},
    };
    for (const auto& c : cases) {
        auto args = json::parse(c.args);
        ASSERT_TRUE(args) << c.what;
        EXPECT_EQ(text(call(c.cmd, *args)), c.answer) << c.what;
    }
}

TEST(Dispatcher, HandlerFailuresPassThroughUnchanged) {
    struct Case {
        std::string cmd;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"busy", "error busy"},           {"nan", "value null"},
        {"throws", "error disk on fire"}, {"async_throws", "error disk on fire"},
        {"async_slow", "value \"done\""},
    };
    for (const auto& c : cases) EXPECT_EQ(text(call(c.cmd, nullptr)), c.answer) << c.cmd;
}

TEST(Dispatcher, BadArgumentsNeverReachTheWorkAndSyncRowsRunOnTheCaller) {
    const int before = handler_runs;
    Answers a;
    dispatch_command_in(test_rows(), Call{"take_i32", "main", Json{{"n", "x"}}}, a.respond());
    // A sync row has answered before dispatch returns, on the dispatching thread.
    {
        std::lock_guard lock(a.mu);
        ASSERT_EQ(a.got.size(), 1u);
        EXPECT_EQ(a.answered_on, std::this_thread::get_id());
    }
    EXPECT_EQ(handler_runs - before, 0);  // its reading failed, the handler never ran

    Answers b;
    dispatch_command_in(test_rows(), Call{"async_slow", "main", nullptr}, b.respond());
    b.wait();
    std::lock_guard lock(b.mu);
    EXPECT_NE(b.answered_on, std::this_thread::get_id());
}

TEST(Dispatcher, AsyncCallsOverlapAndEachIsAnsweredOnce) {
    constexpr int n = 32;
    std::vector<Answers> answers(n);
    for (int i = 0; i < n; ++i)
        dispatch_command_in(test_rows(),
                            Call{"inbox_read", "main", Json{{"ids", Json::array({i})}}},
                            answers[i].respond());
    for (auto& a : answers) EXPECT_EQ(text(a.wait()), "value 1");
    for (auto& a : answers) {
        std::lock_guard lock(a.mu);
        EXPECT_EQ(a.got.size(), 1u);
    }
}

// An admitted async row takes its place in call order on the dispatching
// thread (its ticket), while its work runs later on a worker; a call whose
// arguments do not read is answered without being admitted.
TEST(Dispatcher, AdmissionKeepsCallOrderAndTheWorkLeavesTheCaller) {
    std::atomic<uint64_t> admitted_count{0};
    std::thread::id admitted_on;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const std::vector<Row> rows = {
        admitted(row<CountArgs>("prepare", Kind::async,
                                [released](const CountArgs& a, const Call& c) {
                                    released.wait();
                                    return Json::array({a.n, c.ticket});
                                }),
                 [&](const Call&) {
                     admitted_on = std::this_thread::get_id();
                     return ++admitted_count;
                 }),
        row("count", Kind::sync, [&] { return admitted_count.load(); }),
    };
    std::vector<Answers> answers(4);
    dispatch_command_in(rows, Call{"prepare", "main", Json{{"n", 7}}}, answers[0].respond());
    dispatch_command_in(rows, Call{"prepare", "main", Json{{"n", "x"}}}, answers[1].respond());
    dispatch_command_in(rows, Call{"prepare", "main", Json{{"n", 8}}}, answers[2].respond());
    // The sync row sees both admissions while both handlers still wait.
    dispatch_command_in(rows, Call{"count", "main", nullptr}, answers[3].respond());
    EXPECT_EQ(text(answers[3].wait()), "value 2");
    EXPECT_EQ(admitted_on, std::this_thread::get_id());
    EXPECT_EQ(text(answers[1].wait()),
              "error invalid args `n` for command `prepare`: invalid type: string \"x\", "
              "expected i32");
    {
        std::lock_guard lock(answers[0].mu);
        EXPECT_TRUE(answers[0].got.empty());
    }
    release.set_value();
    EXPECT_EQ(text(answers[0].wait()), "value [7,1]");
    EXPECT_EQ(text(answers[2].wait()), "value [8,2]");
}

// Rows that share their turns run one call at a time in call order, and the
// calls waiting for their turn hold no worker: while the first is held, a
// burst past the shared pool's cap waits, and any other async row still runs.
TEST(Dispatcher, CallsWaitingTheirTurnHoldNoWorker) {
    constexpr int kCalls = 1000;  // more than the blocking pool's threads
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mu;
    std::vector<int> ran;
    auto turns = std::make_shared<Turns>();
    const std::vector<Row> rows = {
        in_turn(row<CountArgs>("store", Kind::async,
                               [&, released](const CountArgs& a) {
                                   if (a.n == 0) released.wait();
                                   std::lock_guard lock(mu);
                                   ran.push_back(a.n);
                                   return a.n;
                               }),
                turns),
        row("other", Kind::async, [] { return 1; }),
    };
    std::vector<Answers> answers(kCalls + 1);
    for (int i = 0; i < kCalls; ++i)
        dispatch_command_in(rows, Call{"store", "main", Json{{"n", i}}}, answers[i].respond());
    dispatch_command_in(rows, Call{"other", "main", nullptr}, answers[kCalls].respond());
    EXPECT_EQ(text(answers[kCalls].wait()), "value 1");
    release.set_value();
    for (int i = 0; i < kCalls; ++i)
        EXPECT_EQ(text(answers[i].wait()), "value " + std::to_string(i));
    std::vector<int> in_order(kCalls);
    for (int i = 0; i < kCalls; ++i) in_order[i] = i;
    std::lock_guard lock(mu);
    EXPECT_EQ(ran, in_order);
}

}  // namespace
}  // namespace cv::cmd
