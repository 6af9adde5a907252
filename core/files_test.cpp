#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "core/test_fixtures.h"

namespace {

namespace fs = std::filesystem;
using cv::testing::TempDir;

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(WriteFileAtomic, ReplacesTheTargetAndLeavesNoTemporary) {
    TempDir dir;
    auto target = dir / "state.json";
    std::ofstream(target) << "old";
    ASSERT_TRUE(cv::write_file_atomic(target, "new"));
    EXPECT_EQ(cv::read_file(target).value(), "new");
    EXPECT_FALSE(fs::exists(dir / "state.json.tmp"));
}

TEST(WriteFileAtomic, OwnerOnlyNarrowsAnExistingFile) {
    TempDir dir;
    auto target = dir / "secret.json";
    std::ofstream(target) << "x";
    ::chmod(target.c_str(), 0644);
    ASSERT_TRUE(cv::write_file_atomic(target, "token", cv::FileAccess::owner_only));
    EXPECT_EQ(mode_of(target), 0600u);
    ASSERT_TRUE(cv::write_file_direct(target, "token2", cv::FileAccess::owner_only));
    EXPECT_EQ(mode_of(target), 0600u);
}

TEST(WriteFileAtomic, FailureKeepsTheOldFileAndNamesTheSystemError) {
    TempDir dir;
    auto target = dir / "missing-folder" / "state.json";
    auto r = cv::write_file_atomic(target, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

// Two instances once saved config.json through one "config.json.tmp" at a
// time each: a rename carried the other writer's half-written bytes (kept
// aside as .bad at the next start) or found the file gone (a lost save).
TEST(WriteFileAtomic, WritersInThreadsAndAnotherProcessNeverMixTheirBytes) {
    TempDir dir;
    const auto target = dir / "config.json";
    constexpr int kRounds = 30;
    // Large enough that the writes overlap.
    auto payload = [](int writer, int round) {
        std::string s =
            "{\"w\":" + std::to_string(writer) + ",\"n\":" + std::to_string(round) + ",\"pad\":\"";
        s.append(size_t(150'000 + writer * 1000 + round), char('a' + writer));
        return s + "\"}";
    };
    // Whole: exactly what one writer wrote in one round.
    auto whole = [&](const std::string& text, int* round = nullptr) {
        int w = -1, n = -1;
        if (std::sscanf(text.c_str(), "{\"w\":%d,\"n\":%d,", &w, &n) != 2) return false;
        if (round) *round = n;
        return text == payload(w, n);
    };
    ASSERT_TRUE(cv::write_file_atomic(target, payload(0, 0)));

    const pid_t other = ::fork();
    if (other == 0) {
        bool ok = true;
        for (int i = 1; i <= kRounds; ++i) ok = cv::write_file_atomic(target, payload(3, i)) && ok;
        ::_exit(ok ? 0 : 1);
    }
    std::atomic<bool> writing{true};
    std::atomic<int> mixed{0}, reads{0};
    std::thread reader([&] {
        while (writing) {
            auto text = cv::read_file(target);
            ++reads;
            if (!text || !whole(*text)) ++mixed;
        }
    });
    std::mutex mu;
    std::vector<std::string> failures;
    std::vector<std::thread> writers;
    for (int w = 1; w <= 2; ++w)
        writers.emplace_back([&, w] {
            for (int i = 1; i <= kRounds; ++i)
                if (auto r = cv::write_file_atomic(target, payload(w, i)); !r) {
                    std::lock_guard lock(mu);
                    failures.push_back(r.error());
                }
        });
    for (auto& t : writers) t.join();
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    writing = false;
    reader.join();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "a save of the other process failed";
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(mixed.load(), 0) << "of " << reads.load() << " reads";
    int last = 0;
    EXPECT_TRUE(whole(cv::read_file(target).value(), &last));
    EXPECT_EQ(last, kRounds) << "the last save of some writer is what stays";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"config.json"});
}

TEST(ReadFile, MissingFileAndFolder) {
    TempDir dir;
    EXPECT_EQ(cv::read_file(dir / "none").error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(cv::read_file(dir.path()));
}

TEST(WriteIfChanged, WritesOnlyDifferentBytes) {
    TempDir dir;
    auto target = dir / "bridge.lua";
    EXPECT_EQ(cv::write_if_changed(target, "a").value(), true);
    EXPECT_EQ(cv::write_if_changed(target, "a").value(), false);
    EXPECT_EQ(cv::write_if_changed(target, "b").value(), true);
    EXPECT_EQ(cv::read_file(target).value(), "b");
    EXPECT_FALSE(fs::exists(dir / "bridge.lua.cv_tmp"));
}

TEST(KeepAsideUnreadable, MovesTheFileBesideKeepingOlderCopiesNumbered) {
    TempDir dir;
    auto file = dir / "state.json";
    const std::vector<std::pair<std::string, std::string>> rounds = {
        {"{first", "state.json.bad"},
        {"{second", "state.json.2.bad"},
        {"{third", "state.json.3.bad"}};
    for (const auto& [text, kept_as] : rounds) {
        std::ofstream(file) << text;
        ::testing::internal::CaptureStdout();
        cv::keep_aside_unreadable(file);
        auto out = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(fs::exists(file));
        EXPECT_NE(out.find(kept_as), std::string::npos) << out;
    }
    for (const auto& [text, kept_as] : rounds)
        EXPECT_EQ(cv::read_file(dir / kept_as).value(), text);
    // Nothing there: nothing to do, nothing logged.
    ::testing::internal::CaptureStdout();
    cv::keep_aside_unreadable(file);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
