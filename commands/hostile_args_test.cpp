// Every registered command against hostile input: its argument decoding
// against hostile and oversized values (decoded, never run: a record or an
// error that names the command and the key, never a crash), and every row
// with arguments run for real with a named pipe in each text, while a slow
// handler holds a worker: no call holds the command thread, each answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "commands/row_test_support.h"
#include "core/test_fifo_fixtures.h"
#include "core/test_fixtures.h"
#include "sfx/drag.h"

namespace cv::cmd {
namespace {

Json nested(size_t levels, bool objects) {
    std::string text;
    for (size_t i = 0; i < levels; ++i) text += objects ? "{\"k\":" : "[";
    text += "0";
    for (size_t i = 0; i < levels; ++i) text += objects ? "}" : "]";
    auto v = json::parse(text);
    EXPECT_TRUE(v) << v.error();
    return v ? *v : Json();
}

struct Hostile {
    const char* what;
    Json value;
};

// The entries of hostile_values(), one case each.
constexpr size_t kHostileValues = 16;

std::vector<Hostile> hostile_values() {
    using namespace std::string_literals;
    auto repeated = json::parse(R"({"path":"a","path":"b","id":1,"id":2})");
    std::vector<Hostile> all = {
        {"arrays as deep as the reader allows", nested(json::kMaxDepth - 1, false)},
        {"objects as deep as the reader allows", nested(json::kMaxDepth - 1, true)},
        {"the largest double", Json(1.7976931348623157e308)},
        {"the lowest double", Json(-1.7976931348623157e308)},
        {"the largest unsigned integer", Json(uint64_t(18446744073709551615u))},
        {"the lowest signed integer", Json(int64_t(-9223372036854775807 - 1))},
        {"a fraction", Json(0.5)},
        {"a text with NUL bytes", Json("a\0b\0"s)},
        {"a text of invalid UTF-8", Json("\xff\xfe\xc0\xaf\xed\xa0\x80"s)},
        {"a text of 16 MiB", Json(std::string(16u << 20, 'x'))},
        {"an object with repeated keys", repeated ? *repeated : Json()},
        {"an array of 100,000 numbers", Json(std::vector<int>(100'000, 7))},
        {"null", Json(nullptr)},
        {"true", Json(true)},
        {"an empty array", Json::array()},
        {"an empty object", Json::object()},
    };
    EXPECT_EQ(all.size(), kHostileValues);
    return all;
}

// The key a "missing required key" answer names, or empty.
std::string missing_key(const std::string& error, const std::string& command) {
    const std::string marker = "command " + command + " missing required key ";
    auto at = error.find(marker);
    return at == std::string::npos ? std::string() : error.substr(at + marker.size());
}

// One case per hostile value, so the suite's shards share the work.
class HostileValue : public ::testing::TestWithParam<size_t> {
  protected:
    static const std::vector<Hostile>& values() {
        static const std::vector<Hostile> all = hostile_values();
        return all;
    }
};

TEST_P(HostileValue, EveryCommandDecodesItOrAnswersAnErrorNamingTheCommandAndKey) {
    ASSERT_LT(GetParam(), values().size());
    const Hostile& h = values()[GetParam()];
    SCOPED_TRACE(h.what);
    size_t with_arguments = 0;
    for (const auto& row : all_command_rows()) {
        if (!row.decode) continue;
        ++with_arguments;
        SCOPED_TRACE(row.name);
        // As the whole argument value: not an object, so no keys.
        Call call{row.name, "main", h.value};
        (void)row.decode(call);
        // As the value of each required key in turn, until the record
        // takes them all or a key refuses its value. One call filled in
        // place: a copy of the arguments for each try would cost more
        // than the decoding under test.
        call.args = Json::object();
        for (int keys = 0; keys < 32; ++keys) {
            auto r = row.decode(call);
            if (r) break;
            ASSERT_TRUE(r.error().starts_with("invalid args `")) << r.error().substr(0, 200);
            EXPECT_NE(r.error().find("for command `" + row.name + "`: "), std::string::npos)
                << r.error().substr(0, 200);
            const std::string key = missing_key(r.error(), row.name);
            if (key.empty()) break;  // the key refused the value
            ASSERT_FALSE(call.args.contains(key)) << "asked twice for " << key;
            call.args[key] = h.value;
        }
    }
    EXPECT_GT(with_arguments, 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, HostileValue, ::testing::Range<size_t>(0, kHostileValues),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                             return "value" + std::to_string(i.param);
                         });

// The arguments of `row` with `pipe` wherever a text goes: each required key
// takes the first of a text, a list of texts, a number, a flag and an object
// that it accepts. None when the row's keys cannot be filled.
std::optional<Json> pipe_arguments(const Row& row, const std::string& pipe) {
    const std::vector<Json> tries = {Json(pipe), Json::array({pipe}), Json(0), Json(false),
                                     Json::object()};
    Json args = Json::object();
    for (int keys = 0; keys < 32; ++keys) {
        auto r = row.decode(Call{row.name, "main", args});
        if (r) return args;
        std::string key = missing_key(r.error(), row.name);
        if (key.empty()) return std::nullopt;
        bool taken = false;
        for (const auto& value : tries) {
            args[key] = value;
            auto again = row.decode(Call{row.name, "main", args});
            // Taken when the error is no longer about this key.
            if (again || again.error().find("`" + key + "` for command") == std::string::npos) {
                taken = true;
                break;
            }
        }
        if (!taken) return std::nullopt;
    }
    return std::nullopt;
}

// Keys whose texts may be longer than a megabyte: pictures sent as data and
// a preset's Fusion code (each has a bound of its own). Keys of any JSON
// value take a text as one of them.
const std::set<std::pair<std::string, std::string>> kLargeTextKeys = {
    {"cutout_save", "data"},
    {"cutout_frame_save", "data"},
    {"cutout_edit_save", "data"},
    {"cutout_upscale", "data"},
    {"people_avatar_set", "data"},
    {"sfx_cover_save", "data"},
    {"anim_frame", "data"},
    {"save_my_preset", "code"},
    {"update_my_preset", "newCode"},
    {"install_custom_preset_to_davinci", "code"},
    {"people_api", "body"},
    {"color_adj_add", "n"},
    {"people_chat_api", "body"},
    {"dev_eval", "code"},
    {"footage_data_set", "data"},
    {"color_apply", "grab"},
    {"color_apply", "params"},
    {"color_lut_save", "params"},
    {"music_run", "own"},
};

// A 60 MiB error report and a 60 MiB controls map were once taken whole:
// every text and list of texts a row requires now has a bound, and a text
// past a megabyte is refused while the arguments are read, naming its key.
TEST(EveryCommand, EveryRequiredTextHasABound) {
    const std::string big((1u << 20) + 1, 'x');
    std::vector<std::string> unbounded;
    for (const auto& row : all_command_rows()) {
        if (!row.decode) continue;
        auto args = pipe_arguments(row, "t");
        if (!args) continue;
        for (auto it = args->begin(); it != args->end(); ++it) {
            const std::string key = it.key();
            Json value;
            if (it.value().is_string())
                value = big;
            else if (it.value().is_array() && !it.value().empty() && it.value()[0].is_string())
                value = Json::array({big});
            else
                continue;
            if (kLargeTextKeys.contains({row.name, key})) continue;
            Json tried = *args;
            tried[key] = std::move(value);
            auto r = row.decode(Call{row.name, "main", std::move(tried)});
            if (r || r.error().find("`" + key + "` for command") == std::string::npos ||
                r.error().find("invalid length") == std::string::npos)
                unbounded.push_back(row.name + " " + key);
        }
    }
    EXPECT_TRUE(unbounded.empty()) << ::testing::PrintToString(unbounded);
}

// Rows left out of the run: they start programs of the desktop (a file
// manager, a browser) or wait for the person at the screen.
const std::set<std::string> kDesktopRows = {"open_url",     "reveal_in_explorer", "cutout_reveal",
                                            "open_folder",  "__dialog",           "notify_show",
                                            "upd_relaunch", "snip_capture"};

// Answers collected by call from the dispatching thread and the workers.
struct Collected {
    std::mutex mu;
    std::condition_variable cv;
    std::map<size_t, std::string> answers;
    Respond respond(size_t call) {
        return [this, call](Result<Json> r) {
            std::lock_guard lock(mu);
            answers[call] = r ? "value " + json::dump(*r).substr(0, 200) : "error " + r.error();
            cv.notify_all();
        };
    }
    bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, limit, done);
    }
    std::optional<std::string> answer(size_t call) {
        std::lock_guard lock(mu);
        auto it = answers.find(call);
        return it == answers.end() ? std::nullopt : std::optional(it->second);
    }
};

TEST(EveryCommand, APipeInEveryTextNeverHoldsTheCommandThreadNorAnyWorker) {
    cv::testing::TempDir tmp;
    cv::testing::ScopedEnv env{
        {"APPDATA", (tmp / "roaming").string()}, {"LOCALAPPDATA", (tmp / "local").string()},
        {"HOME", (tmp / "home").string()},       {"XDG_CONFIG_HOME", std::nullopt},
        {"XDG_DATA_HOME", std::nullopt},         {"XDG_CACHE_HOME", std::nullopt},
        {"CV_API_BASE", "http://127.0.0.1:9"}};
    std::filesystem::create_directories(tmp / "home");
    const auto pipe = tmp / "pipe.wav";
    ASSERT_TRUE(cv::testing::make_fifo(pipe));

    // The slow handler: a crop whose tool waits until the test lets it go.
    SlowCrop crop(tmp.path());

    std::vector<Call> calls = {Call{"prepare_drag_sequence",
                                    "main",
                                    {{"path", crop.garbage.string()},
                                     {"cropStart", 0},
                                     {"cropDuration", 1},
                                     {"targetName", "slow.wav"}}}};
    for (const auto& row : all_command_rows()) {
        if (!row.decode || kDesktopRows.contains(row.name)) continue;
        auto args = pipe_arguments(row, pipe.string());
        if (args) calls.push_back(Call{row.name, "main", std::move(*args)});
    }
    ASSERT_GT(calls.size(), 100u);
    calls.push_back(Call{"get_ui_zoom", "main", Json::object()});
    std::vector<std::string> names;
    for (const auto& c : calls) names.push_back(c.name);

    // The page server's command thread: one call after another.
    Collected got;
    std::atomic<size_t> dispatched{0};
    std::thread page([&] {
        for (size_t i = 0; i < calls.size(); ++i) {
            dispatch_command(std::move(calls[i]), got.respond(i));
            ++dispatched;
        }
    });
    const size_t slow = 0, zoom = names.size() - 1;
    const bool through =
        got.wait_for([&] { return got.answers.contains(zoom); }, std::chrono::seconds(120));
    EXPECT_TRUE(through) << "the command thread is held at "
                         << names[std::min(dispatched.load(), zoom)];
    // Whatever the sweep set it to (its set_ui_zoom ran too).
    EXPECT_TRUE(got.answer(zoom).value_or("").starts_with("value "))
        << got.answer(zoom).value_or("no answer");
    EXPECT_FALSE(got.answer(slow)) << got.answer(slow).value_or("");
    // Every other call answers, the slow one still running.
    std::set<std::string> unanswered;
    got.wait_for(
        [&] {
            unanswered.clear();
            for (size_t i = 1; i < names.size(); ++i)
                if (!got.answers.contains(i)) unanswered.insert(names[i]);
            return unanswered.empty();
        },
        std::chrono::seconds(240));
    for (const auto& n : unanswered) ADD_FAILURE() << n << " never answered";
    EXPECT_FALSE(got.answer(slow)) << got.answer(slow).value_or("");

    // Lets the slow one end; whatever still waits on the pipe is let go too.
    EXPECT_TRUE(crop.let_go({pipe}));
    while (dispatched.load() < calls.size()) {
        int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        std::this_thread::yield();
    }
    page.join();
    EXPECT_TRUE(
        got.wait_for([&] { return got.answers.contains(slow); }, std::chrono::seconds(120)));
    EXPECT_TRUE(got.answer(slow).value_or("").starts_with("error Кусок не вырезан: "));
    EXPECT_TRUE(sfx::wait_drag_threads_idle(std::chrono::seconds(60)));
}

}  // namespace
}  // namespace cv::cmd
