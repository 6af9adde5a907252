#pragma once
// Calling command rows the way the dispatcher does, for the rows' tests.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "core/test_fifo_fixtures.h"
#include "sfx/drag.h"

namespace cv::cmd {

inline const Row* find_row(std::string_view name) {
    for (const auto& row : all_command_rows())
        if (row.name == name) return &row;
    return nullptr;
}

// Runs row `name` as the page in `window` calls it, on this thread. A reply
// sent as written text comes back as its tree, to look into.
inline Reply call(std::string_view name, Json args = Json::object(), std::string window = "main") {
    const Row* row = find_row(name);
    if (!row) return fail("command " + std::string(name) + " not found");
    auto r = row->run(Call{std::string(name), std::move(window), std::move(args)});
    if (r && json::is_written(*r)) return json::expand(*r);
    return r;
}

// The same with the arguments as JSON text.
inline Reply call_json(std::string_view name, std::string_view args) {
    auto parsed = json::parse(args);
    if (!parsed) return fail("bad test arguments: " + std::string(args));
    return call(name, std::move(*parsed));
}

// Dispatches `name` with the JSON text `args` through the program's whole
// table and waits for the answer: "value <json>", "error <text>", or
// "no answer" after a minute.
inline std::string dispatched(std::string name, std::string_view args) {
    auto parsed = json::parse(args);
    if (!parsed) return "bad test arguments: " + std::string(args);
    // Shared: an answer later than the wait must not write into a gone frame.
    auto answer = std::make_shared<std::promise<Result<Json>>>();
    auto got = answer->get_future();
    dispatch_command(Call{std::move(name), "main", std::move(*parsed)},
                     [answer](Result<Json> r) { answer->set_value(std::move(r)); });
    if (got.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "no answer";
    auto r = got.get();
    return r ? "value " + json::dump(*r) : "error " + r.error();
}

// A crop that takes as long as the test likes: `garbage` (in `dir`) is no
// sound, so its crop goes to the crop tool, an ffmpeg stand-in that waits
// for a writer on the named pipe `release` and then fails.
struct SlowCrop {
    std::filesystem::path garbage, release;
    explicit SlowCrop(const std::filesystem::path& dir)
        : garbage(dir / "garbage.wav"), release(dir / "release") {
        std::ofstream(garbage) << "not a sound";
        EXPECT_TRUE(cv::testing::make_fifo(release));
        const auto tool = dir / "ffmpeg";
        std::ofstream(tool) << "#!/bin/sh\nread line < '" << release.string() << "'\nexit 1\n";
        std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
        sfx::set_crop_tool_for_tests(tool.string(), std::chrono::minutes(10));
    }
    ~SlowCrop() { sfx::set_crop_tool_for_tests(std::nullopt, sfx::kCropToolTimeout); }
    SlowCrop(const SlowCrop&) = delete;
    SlowCrop& operator=(const SlowCrop&) = delete;

    // Lets the tool end; whatever else waits on one of `fifos` is let go
    // too. False when the tool did not read within the (long) bound.
    bool let_go(const std::vector<std::filesystem::path>& fifos = {}) {
        auto released = cv::testing::answer_within<bool>(
            std::chrono::seconds(120),
            [path = release] {
                std::ofstream(path) << "go\n";
                return true;
            },
            fifos);
        return released.value_or(false);
    }
};

// Every named row is in the table with the given kind.
inline void expect_row_kinds(const std::map<std::string, Kind>& expected) {
    for (const auto& [name, kind] : expected) {
        const Row* row = find_row(name);
        ASSERT_TRUE(row) << name;
        EXPECT_EQ(row->kind, kind) << name;
    }
}

// A call its row must refuse; with `error`, the exact text it answers.
struct Refusal {
    std::string command;
    Json args;
    std::optional<std::string> error = std::nullopt;
};

// Every call fails, and where a text is given, with that text.
inline void expect_refusals(std::span<const Refusal> cases) {
    for (const auto& c : cases) {
        auto r = call(c.command, c.args);
        if (r) {
            ADD_FAILURE() << c.command << " " << json::dump(c.args) << " answered "
                          << json::dump(*r);
            continue;
        }
        if (c.error) {
            EXPECT_EQ(r.error(), *c.error) << c.command << " " << json::dump(c.args);
        }
    }
}

// The row's argument decoding alone, before any work, of `args` (JSON text).
struct Decoding {
    std::string command;
    std::string args;
    std::string error_part;  // empty: decodes; else a part of the error
};

inline void expect_decoding(std::span<const Decoding> cases) {
    for (const auto& c : cases) {
        const Row* row = find_row(c.command);
        ASSERT_TRUE(row && row->decode) << c.command;
        auto args = json::parse(c.args);
        ASSERT_TRUE(args) << c.args;
        auto r = row->decode(Call{c.command, "main", std::move(*args)});
        if (c.error_part.empty()) {
            EXPECT_TRUE(r) << c.command << " " << c.args << ": " << r.error();
        } else if (r) {
            ADD_FAILURE() << c.command << " " << c.args << " decodes";
        } else {
            EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
        }
    }
}

}  // namespace cv::cmd
