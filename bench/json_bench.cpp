// JSON at library scale, each figure beside its floor measured in the same
// run. Run by bench/json.bench.sh; prints one BENCH line per figure:
//
//   store_parse_{10k,100k}    the durations record sfx_durs.json (library key
//                             -> [size, mtime, seconds]) read as the program
//                             reads it, from the file into its map, vs
//                             nlohmann::json::parse of the same file's text
//                             (a sorted map, no duplicate check, no fields)
//   store_lookup_{10k,100k}   100,000 look-ups of stored keys in both, each
//                             taking the record's seconds
//   store_total_{10k,100k}    parse + look-ups (goal: ratio within 1.5)
//   rows_parse_100k           an array of 100,000 listing rows, same two readers
//   reply_http_100k           the HTTP reply of 100,000 rows (serialised into the
//                             frame) vs writing the rows' text alone
//   reply_socket_100k         the same for the pages' socket
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "core/files.h"
#include "core/json.h"
#include "core/test_fixtures.h"
#include "sfx/durations.h"
#include "sfx/keys.h"
#include "webview/reply.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The best of a few runs of each, taken in turns so both see the same machine.
std::pair<double, double> best_of(int runs, const std::function<void()>& value,
                                  const std::function<void()>& floor) {
    double v = 1e300, f = 1e300;
    for (int i = 0; i < runs; ++i) {
        auto t = Clock::now();
        value();
        v = std::min(v, ms_since(t));
        t = Clock::now();
        floor();
        f = std::min(f, ms_since(t));
    }
    return {v, f};
}

void print(const std::string& name, std::pair<double, double> r, std::string_view goal,
           std::string_view floor_name) {
    cv::bench::report(name, r.first, "ms", r.second, goal, floor_name);
}

// Library keys as the sound scan makes them, of paths spread over folders.
std::vector<std::string> store_keys(size_t n) {
    std::vector<std::string> keys;
    keys.reserve(n);
    for (size_t i = 0; i < n; ++i)
        keys.push_back(cv::sfx::sfx_path_key("/home/editor/Звуки/Library " +
                                             std::to_string(i % 97) + "/Whoosh_" +
                                             std::to_string(i) + "_take.wav"));
    return keys;
}

// sfx_durs.json as the program saves it.
std::string store_text(const std::vector<std::string>& keys) {
    cv::sfx::DurationsCache cache;
    for (size_t i = 0; i < keys.size(); ++i)
        cache[keys[i]] = {1'048'576 + i, 1'760'000'000 + i, 0.25 + static_cast<double>(i) / 7.0};
    return cv::json::encode(cache);
}

void store(const char* tag, size_t n) {
    cv::testing::TempDir tmp;
    cv::testing::ScopedEnv env{{"APPDATA", tmp.path().string()},
                               {"XDG_CONFIG_HOME", tmp.path().string()}};
    const auto keys = store_keys(n);
    const auto file = cv::sfx::sfx_durs_path();
    if (!file) std::exit(1);
    std::filesystem::create_directories(file->parent_path());
    if (!cv::write_file_atomic(*file, store_text(keys))) std::exit(1);
    if (cv::sfx::sfx_durations_cache().size() != n) std::exit(1);
    std::mt19937 rng(7);
    std::vector<const std::string*> wanted;
    wanted.reserve(100'000);
    for (size_t i = 0; i < 100'000; ++i) wanted.push_back(&keys[rng() % keys.size()]);

    double sink = 0;
    const int runs = n > 50'000 ? 3 : 7;
    auto parse = best_of(
        runs, [&] { sink += cv::sfx::sfx_durations_cache().size(); },
        [&] { sink += nlohmann::json::parse(*cv::read_file(*file)).size(); });
    const cv::sfx::DurationsCache ours = cv::sfx::sfx_durations_cache();
    const nlohmann::json theirs = nlohmann::json::parse(*cv::read_file(*file));
    auto lookup = best_of(
        runs,
        [&] {
            for (const auto* k : wanted) sink += ours.find(*k)->second.seconds;
        },
        [&] {
            for (const auto* k : wanted) sink += (*theirs.find(*k))[2].get<double>();
        });
    const std::string p = std::string("store_parse_") + tag;
    const std::string l = std::string("store_lookup_") + tag;
    const std::string t = std::string("store_total_") + tag;
    print(p, parse, "-", "nlohmann::json::parse of the file");
    print(l, lookup, "-", "nlohmann::json find");
    print(t, {parse.first + lookup.first, parse.second + lookup.second}, "<=1.5",
          "nlohmann::json parse + find");
    if (sink == 42) std::puts("");
}

cv::Json listing_rows(size_t n) {
    cv::Json rows = cv::Json::array();
    for (size_t i = 0; i < n; ++i)
        rows.push_back(cv::Json{
            {"path", "/home/editor/Звуки/Library/Whoosh_" + std::to_string(i) + ".wav"},
            {"name", "Whoosh_" + std::to_string(i) + ".wav"},
            {"folder", "Library"},
            {"size", 1'048'576 + i},
            {"mtime", 1'760'000'000 + i},
            {"duration", 1.5 + static_cast<double>(i % 100) / 8.0},
            {"tags", cv::Json::array({"whoosh", "transition"})},
            {"favorite", i % 3 == 0},
        });
    return rows;
}

void rows_and_replies() {
    const cv::Json rows = listing_rows(100'000);
    const std::string text = cv::json::dump(rows);
    size_t sink = 0;
    const cv::Result<cv::Json> reply = rows;
    print("reply_socket_100k",
          best_of(
              5, [&] { sink += cv::webview::socket_reply(cv::Json(17), reply).size(); },
              [&] { sink += cv::json::dump(rows).size(); }),
          "-", "writing the rows' text alone");
    print("reply_http_100k",
          best_of(
              5, [&] { sink += cv::webview::invoke_reply(reply).size(); },
              [&] { sink += cv::json::dump(rows).size(); }),
          "-", "writing the rows' text alone");
    print("rows_parse_100k",
          best_of(
              3, [&] { sink += cv::json::parse(text)->size(); },
              [&] { sink += nlohmann::json::parse(text).size(); }),
          "-", "nlohmann::json::parse");
    if (sink == 42) std::puts("");
}

}  // namespace

int main() {
    // Freed blocks stay with the allocator: otherwise whichever side runs
    // right after a large free pays for handing pages back and faulting them
    // in again, and the ratio measures the allocator's mood.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    store("10k", 10'000);
    store("100k", 100'000);
    rows_and_replies();
    return 0;
}
