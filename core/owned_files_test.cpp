#include "core/owned_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <set>
#include <thread>

#include "core/test_fixtures.h"

namespace cv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

struct OwnedFilesTest : ::testing::Test {
    TempDir tmp;
    ScopedEnv env;
    fs::path place;
    void SetUp() override {
        testing::use_app_data_in(env, tmp.path());
        place = tmp / "shared";
        fs::create_directories(place);
    }
};

TEST_F(OwnedFilesTest, WritesRecordsAndRemovesOnlyItsOwnUnchangedFile) {
    const fs::path f = place / "a.setting";
    ASSERT_TRUE(write_owned_file(f, "one").value());
    EXPECT_TRUE(owns_file(f));
    EXPECT_FALSE(write_owned_file(f, "one").value());  // same bytes: left as it is
    ASSERT_TRUE(write_owned_file(f, "two").value());
    EXPECT_EQ(read_text(f), "two");
    ASSERT_EQ(load_owned_record().files.size(), 1u);
    ASSERT_TRUE(remove_owned_file(f));
    EXPECT_FALSE(fs::exists(f));
    EXPECT_TRUE(load_owned_record().files.empty());
}

// The user's file of the same name, the same bytes, or the program's file
// changed since: never overwritten, renamed or deleted.
TEST_F(OwnedFilesTest, RefusesWhatItDidNotMakeOrWhatChanged) {
    const fs::path user = place / "user.setting";
    write_text(user, "same");
    EXPECT_FALSE(write_owned_file(user, "same"));
    EXPECT_FALSE(write_owned_file(user, "other"));
    EXPECT_FALSE(remove_owned_file(user));
    EXPECT_FALSE(rename_owned_file(user, place / "moved.setting"));
    EXPECT_EQ(read_text(user), "same");

    const fs::path mine = place / "mine.setting";
    ASSERT_TRUE(write_owned_file(mine, "program"));
    write_text(mine, "edited by the user");  // same inode, new size and time
    EXPECT_FALSE(owns_file(mine));
    EXPECT_FALSE(remove_owned_file(mine));
    EXPECT_EQ(read_text(mine), "edited by the user");

    const fs::path replaced = place / "replaced.setting";
    ASSERT_TRUE(write_owned_file(replaced, "12345"));
    fs::remove(replaced);
    write_text(replaced, "12345");  // same name and bytes, another file
    EXPECT_FALSE(remove_owned_file(replaced));
    EXPECT_TRUE(fs::exists(replaced));

    const fs::path touched = place / "touched.setting";
    ASSERT_TRUE(write_owned_file(touched, "x"));
    ::utimbuf t{1000, 1000};
    ::utime(touched.c_str(), &t);
    EXPECT_FALSE(remove_owned_file(touched));
}

TEST_F(OwnedFilesTest, RenameMovesTheRecordAndNeverReplaces) {
    const fs::path a = place / "a.ttf", b = place / "b.ttf", c = place / "c.ttf";
    ASSERT_TRUE(write_owned_file(a, "font"));
    write_text(c, "user's");
    EXPECT_FALSE(rename_owned_file(a, c));
    EXPECT_EQ(read_text(c), "user's");
    ASSERT_TRUE(rename_owned_file(a, b));
    EXPECT_FALSE(owns_file(a));
    EXPECT_TRUE(owns_file(b));
}

TEST_F(OwnedFilesTest, GoneFileIsForgottenAndFoldersMadeAreRecorded) {
    const fs::path f = place / "gone.txt";
    ASSERT_TRUE(write_owned_file(f, "x"));
    fs::remove(f);
    ASSERT_TRUE(remove_owned_file(f));
    EXPECT_TRUE(load_owned_record().files.empty());

    ASSERT_TRUE(make_owned_folders(place / "Fusion" / "Config"));
    auto rec = load_owned_record();
    ASSERT_EQ(rec.folders.size(), 2u);
    EXPECT_EQ(fs::path(rec.folders[0]), place / "Fusion");
    EXPECT_EQ(fs::path(rec.folders[1]), place / "Fusion" / "Config");
    ASSERT_TRUE(make_owned_folders(place / "Fusion" / "Config"));
    EXPECT_EQ(load_owned_record().folders.size(), 2u);
}

TEST_F(OwnedFilesTest, UnreadableRecordIsKeptAside) {
    ASSERT_TRUE(write_owned_file(place / "x", "x"));
    const auto path = *owned_record_path();
    write_text(path, "{not json");
    EXPECT_TRUE(load_owned_record().files.empty());
    EXPECT_TRUE(fs::exists(path.string() + ".bad"));
}

// The temporary file beside the target is one the program makes anew: a
// user's file of that name stays as it is, and a link of that name is never
// written through into the file it points at.
TEST_F(OwnedFilesTest, TheTemporaryNameTakesNothingOfTheUsers) {
    const fs::path users = place / "users.setting";
    write_text(users, "the user's");
    struct Case {
        const char* name;
        bool link;
    };
    for (const Case c : {Case{"linked.setting", true}, Case{"beside.setting", false}}) {
        SCOPED_TRACE(c.name);
        const fs::path target = place / c.name;
        const fs::path tmp = target.string() + ".cv_tmp";
        if (c.link) {
            fs::create_symlink(users, tmp);
        } else {
            write_text(tmp, "the user's own tmp");
        }
        ASSERT_TRUE(write_owned_file(target, "program").value());
        EXPECT_EQ(read_text(target), "program");
        EXPECT_TRUE(owns_file(target));
        EXPECT_EQ(read_text(users), "the user's");
        EXPECT_EQ(fs::is_symlink(tmp), c.link);
        if (!c.link) {
            EXPECT_EQ(read_text(tmp), "the user's own tmp");
        }
        EXPECT_FALSE(fs::exists(target.string() + ".cv_tmp2"));
    }
}

// Three processes (two of them with two threads) record their files at the
// same moment: every load-and-save pair is one writer's, so no entry is lost.
TEST_F(OwnedFilesTest, WritersInSeveralProcessesLoseNoEntry) {
    constexpr int kEach = 40;
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    auto record_batch = [&](const std::string& who) {
        bool ok = true;
        for (int i = 0; i < kEach; ++i) {
            const fs::path f = place / (who + "-" + std::to_string(i));
            write_text(f, who);
            ok = record_owned_file(f).has_value() && ok;
        }
        return ok;
    };
    auto in_both_threads = [&](const std::string& who) {
        bool a = false, b = false;
        std::thread other([&] { b = record_batch(who + "b"); });
        a = record_batch(who + "a");
        other.join();
        return a && b;
    };
    std::vector<pid_t> children;
    for (const char* who : {"p1", "p2"}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            char go = 0;
            ::close(gate[1]);
            const bool read_go = ::read(gate[0], &go, 1) == 1;
            ::_exit(read_go && in_both_threads(who) ? 0 : 1);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    ::close(gate[0]);
    const char go[2] = {'g', 'g'};
    ASSERT_EQ(::write(gate[1], go, 2), 2);
    ::close(gate[1]);
    EXPECT_TRUE(in_both_threads("p0"));
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<std::string> paths;
    for (const auto& f : load_owned_record().files) paths.insert(f.path);
    EXPECT_EQ(paths.size(), size_t(3 * 2 * kEach));
}

}  // namespace
}  // namespace cv
