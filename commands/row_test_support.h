#pragma once
// Calling command rows the way the dispatcher does, for the rows' tests.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "commands/command_table.h"
#include "commands/dispatcher.h"

namespace cv::cmd {

inline const Row* find_row(std::string_view name) {
    for (const auto& row : all_command_rows())
        if (row.name == name) return &row;
    return nullptr;
}

inline Reply call(std::string_view name, Json args = Json::object()) {
    const Row* row = find_row(name);
    if (!row) return fail("command " + std::string(name) + " not found");
    return row->run(Call{std::string(name), "main", std::move(args)});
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

// Every named row is in the table with the given kind.
inline void expect_row_kinds(const std::map<std::string, Kind>& expected) {
    for (const auto& [name, kind] : expected) {
        const Row* row = find_row(name);
        ASSERT_TRUE(row) << name;
        EXPECT_EQ(row->kind, kind) << name;
    }
}

}  // namespace cv::cmd
