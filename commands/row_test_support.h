#pragma once
// Calling command rows the way the dispatcher does, for the rows' tests.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "commands/command_table.h"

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

// Every named row is in the table with the given kind.
inline void expect_row_kinds(const std::map<std::string, Kind>& expected) {
    for (const auto& [name, kind] : expected) {
        const Row* row = find_row(name);
        ASSERT_TRUE(row) << name;
        EXPECT_EQ(row->kind, kind) << name;
    }
}

}  // namespace cv::cmd
