#include "resolve/fuscript_once.h"

#include <gtest/gtest.h>

#include "core/test_fixtures.h"
#include "resolve/folders.h"
#include "testing/resolve_mock/fake_resolve.h"

namespace cv::resolve {
namespace {

using cv::testing::FakeResolve;

TEST(FuscriptOnce, OutputLines) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\nb\r\r\n", {"a", "b"}},
        {"in\rside\n", {"in\rside"}},
        {"bad \xff\xfe end\n", {"bad \xEF\xBF\xBD\xEF\xBF\xBD end"}},
        {"cut \xe2\x82 x\n", {"cut \xEF\xBF\xBD x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(output_lines(c.bytes), c.lines) << c.bytes;
}

std::vector<fs::path> snippet_files(const FakeResolve& fake) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(fake.root / "local/Corvanta/Studio/davinci", ec))
        out.push_back(e.path());
    return out;
}

TEST(FuscriptOnce, RunsTheSnippetAndCleansUp) {
    FakeResolve fake;
    fake.start_process();
    ASSERT_TRUE(cv::testing::eventually([] { return find_resolve_process().has_value(); }));
    auto r = run_fuscript_once(
        "local r = bmd.scriptapp('Resolve', 'localhost')\n"
        "if not r then print('E noscript') return end\n"
        "print(r:GetProductName()) io.write('a\\r\\n\\nlast')\n");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (std::vector<std::string>{"DaVinci Resolve Studio", "a", "", "last"}));
    EXPECT_TRUE(snippet_files(fake).empty());
    auto empty = run_fuscript_once("");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(FuscriptOnce, FailureCodes) {
    const char* probe =
        "local r = bmd.scriptapp('Resolve', 'localhost')\n"
        "print('before') if not r then print('E noscript: no scripting') return end\n";
    {
        FakeResolve fake;
        EXPECT_EQ(run_fuscript_once(probe).error(), "closed");
        EXPECT_FALSE(fs::exists(fake.root / "local/Corvanta"));
    }
    {
        FakeResolve fake;
        fake.start_process();
        ASSERT_TRUE(cv::testing::eventually([] { return find_resolve_process().has_value(); }));
        setenv("CV_MOCK_RESOLVE_MODE", "noscript", 1);
        EXPECT_EQ(run_fuscript_once(probe).error(), "noscript");
        unsetenv("CV_MOCK_RESOLVE_MODE");
        EXPECT_EQ(*run_fuscript_once("print(' E noscript')"),
                  std::vector<std::string>{" E noscript"});

        setenv("CV_MOCK_RESOLVE_MODE", "hang", 1);
        set_fuscript_time_limit_for_tests(std::chrono::milliseconds(1500));
        EXPECT_EQ(run_fuscript_once(probe).error(), "timeout");
        set_fuscript_time_limit_for_tests(std::chrono::milliseconds(15000));
        unsetenv("CV_MOCK_RESOLVE_MODE");
        EXPECT_TRUE(snippet_files(fake).empty());

        {
            cv::testing::ScopedEnv no_data_root{{"LOCALAPPDATA", std::nullopt},
                                                {"XDG_DATA_HOME", std::nullopt},
                                                {"HOME", std::nullopt}};
            EXPECT_EQ(run_fuscript_once(probe).error(), "disk");
        }

        fs::remove(fake.install_dir / "bin/fuscript");
        EXPECT_EQ(run_fuscript_once(probe).error(), "nofuscript");
    }
}

}  // namespace
}  // namespace cv::resolve
