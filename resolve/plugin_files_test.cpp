#include "resolve/plugin_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "resolve/effects_test_support.h"

namespace cv::resolve {
namespace {

namespace fs = std::filesystem;

using testing::read_text;
using testing::TempDir;
using testing::write_text;

TEST(PluginList, KeepsOtherEntriesAndNeverLosesAnUnreadableList) {
    TempDir dir;
    fs::path list = dir / ".wipluginslist.conf";
    auto not_running = [] { return false; };
    struct Case {
        std::optional<std::string> before;  // none: no file
        bool on;
        ListChange change;
        std::optional<std::string> after;  // none: no file
    };
    const Case cases[] = {
        {std::nullopt, true, ListChange::written, "com.corvanta.studio\n\n"},
        {"com.corvanta.studio\n\n", true, ListChange::unchanged, "com.corvanta.studio\n\n"},
        {"com.corvanta.studio\r\n", false, ListChange::deleted, std::nullopt},
        {"  other.one \r\n\n\nthird\n", true, ListChange::written,
         "other.one\n\nthird\n\ncom.corvanta.studio\n\n"},
        {"a\n com.corvanta.studio \nb", false, ListChange::written, "a\n\nb\n\n"},
        {std::nullopt, false, ListChange::unchanged, std::nullopt},
    };
    for (const auto& c : cases) {
        fs::remove(list);
        if (c.before) write_text(list, *c.before);
        auto r = update_wi_plugins_list(list, c.on, not_running);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(*r, c.change) << c.before.value_or("(none)");
        if (c.after)
            EXPECT_EQ(read_text(list), *c.after);
        else
            EXPECT_FALSE(fs::exists(list));
        EXPECT_FALSE(fs::exists(dir / ".wipluginslist.conf.tmp"));
    }

    // Resolve running: nothing is touched.
    write_text(list, "x\n");
    EXPECT_EQ(update_wi_plugins_list(list, true, [] { return true; }).value(),
              ListChange::resolve_running);
    EXPECT_EQ(read_text(list), "x\n");

    // A list that cannot be read is kept as it is.
    if (::geteuid() != 0) {
        ::chmod(list.c_str(), 0);
        EXPECT_FALSE(update_wi_plugins_list(list, true, not_running).has_value());
        ::chmod(list.c_str(), 0644);
        EXPECT_EQ(read_text(list), "x\n");
    }
    fs::remove(list);
    fs::create_directory(list);  // unreadable as a file, also for root
    EXPECT_FALSE(update_wi_plugins_list(list, false, not_running).has_value());
    EXPECT_TRUE(fs::is_directory(list));
}

}  // namespace
}  // namespace cv::resolve
