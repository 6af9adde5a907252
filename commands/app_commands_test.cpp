// The program's own small commands, called through the dispatcher and the
// program's whole table.
#include <gtest/gtest.h>

#include "commands/row_test_support.h"
#include "core/desktop.h"
#include "sfx/audio_find.h"

namespace cv::cmd {
namespace {

TEST(AppCommands, AnswerWithTheirFlagsAndStandIns) {
    autostart_launch_flag() = false;
    sfx::audio_find_stop_flag() = false;
    struct Case {
        std::string cmd;
        const char* args;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"launched_by_autostart", "{}", "value false"},
        {"audio_find_stop", "{}", "value null"},
        {"browser_login_cancel", "[1,2]", "value null"},
        {"browser_login_cancel", "\"x\"", "value null"},
        {"dev_build", "{}", "value false"},
        {"dev_eval_result", R"({"value":"42"})", "value null"},
        {"dev_eval_result", R"({})",
         "error invalid args `value` for command `dev_eval_result`: command dev_eval_result "
         "missing required "
         "key value"},
        {"dev_eval_result", R"({"value":42})",
         "error invalid args `value` for command `dev_eval_result`: invalid type: integer `42`, "
         "expected a "
         "string"},
        {"app_location_issue", "null", "value \"\""},
        {"clip_text", "{}", "value null"},
        {"get_dock_mode", "{}", "value false"},
        {"upd_test_idle", "{}", "value null"},
        {"install_effects_to_resolve", "{}", "value 0"},
        // Only the browser tests' runs (CV_E2E_HOOKS=1) carry it.
        {"__e2e_emit", R"({"event":"x"})", "error command __e2e_emit not found"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dispatched(c.cmd, c.args), c.answer) << c.cmd << " " << c.args;
        // Each is answered on the dispatcher's thread.
        if (const Row* row = find_row(c.cmd)) {
            EXPECT_EQ(row->kind, Kind::sync) << c.cmd;
        }
    }
    EXPECT_TRUE(sfx::audio_find_stop_flag());
    autostart_launch_flag() = true;
    EXPECT_EQ(dispatched("launched_by_autostart", "null"), "value true");
    autostart_launch_flag() = false;
}

}  // namespace
}  // namespace cv::cmd
