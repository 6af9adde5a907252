// Every command the pages call has a row (the program's own small answers
// included),
// except the few whose subsystem is not built yet, listed below by name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "commands/dispatcher.h"

namespace {

namespace fs = std::filesystem;

// Called by the pages, served by a subsystem still to be built.
// One entry per line, so the issues that serve them remove lines apart.
// clang-format off
const std::map<std::string, std::string> kNotYet = {
};
// clang-format on

// Literal `invoke('name', …)` calls, type arguments allowed, tests skipped.
std::set<std::string> page_command_names() {
    const char* src = std::getenv("CV_SOURCE_DIR");
    fs::path root = fs::path(src ? src : ".") / "frontend" / "src";
    std::set<std::string> names;
    const std::regex call(R"(\binvoke\s*(?:<[^()]*>)?\s*\(\s*['"]([A-Za-z0-9_]+)['"])");
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto& p = entry.path();
        if (!entry.is_regular_file() || p.extension() != ".ts") continue;
        if (p.filename().string().ends_with(".test.ts")) continue;
        // The installer's page has a table of its own (setup/installer).
        if (p.parent_path().filename() == "setup") continue;
        std::ifstream in(p);
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        for (std::sregex_iterator it(s.begin(), s.end(), call), end; it != end; ++it)
            names.insert((*it)[1].str());
    }
    return names;
}

TEST(PageCommands, EveryCalledNameIsServedOrListedAsNotYetBuilt) {
    const auto called = page_command_names();
    ASSERT_GT(called.size(), 40u) << "no invoke calls found under frontend/src";
    std::set<std::string> served;
    for (const auto& row : cv::cmd::all_command_rows()) served.insert(row.name);

    for (const auto& name : called) {
        if (kNotYet.contains(name)) continue;
        EXPECT_TRUE(served.contains(name)) << "the pages call `" << name << "`, nothing serves it";
    }
    // The list stays honest: a built command leaves it, and so does one the
    // pages no longer call.
    for (const auto& [name, subsystem] : kNotYet) {
        EXPECT_FALSE(served.contains(name)) << name << " is served now: take it off the list";
        EXPECT_TRUE(called.contains(name)) << name << " is no longer called: take it off the list";
    }
}

}  // namespace
