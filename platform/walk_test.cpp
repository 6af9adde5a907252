#include "platform/walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/test_fixtures.h"
#include "platform/system_info.h"

namespace {

namespace fs = std::filesystem;
using namespace cv::platform;

using cv::testing::write_text;

const char* type_name(EntryType t) {
    switch (t) {
        case EntryType::file:
            return "file";
        case EntryType::directory:
            return "dir";
        case EntryType::symlink:
            return "link";
        default:
            return "other";
    }
}

// root/
//   a.txt (3 bytes)            link_a -> a.txt
//   sub/b.txt (5 bytes)        out -> ../outside (x.txt, 2 bytes)
//   sub/deep/c.txt (7 bytes)   dangling -> nowhere
//   sub/deep/up -> ../..  (the root again: a loop when followed)
//   empty/
class Walk : public ::testing::Test {
  protected:
    cv::testing::TempDir tmp;
    fs::path root = tmp / "root";

    void SetUp() override {
        write_text(root / "a.txt", "abc");
        write_text(root / "sub/b.txt", "bbbbb");
        write_text(root / "sub/deep/c.txt", "ccccccc");
        fs::create_directories(root / "empty");
        write_text(tmp / "outside/x.txt", "xx");
        fs::create_symlink("a.txt", root / "link_a");
        fs::create_symlink("../outside", root / "out");
        fs::create_symlink("nowhere", root / "dangling");
        fs::create_symlink("../..", root / "sub/deep/up");
    }

    // "relative type [size]" of every entry, sorted; `with_size` adds sizes
    // of files.
    std::set<std::string> listing(const WalkOptions& options, WalkSummary* summary = nullptr) {
        std::set<std::string> out;
        auto r = walk_tree(root, options, [&](const WalkEntry& e) {
            std::string row = std::string(e.relative) + " " + type_name(e.type);
            if (e.through_link) row += " via";
            if (options.detail == WalkDetail::size_and_time && e.type == EntryType::file)
                row += " " + std::to_string(e.size);
            EXPECT_EQ(e.path, root.string() + "/" + std::string(e.relative));
            EXPECT_EQ(e.name, fs::path(std::string(e.relative)).filename().string());
            EXPECT_EQ(e.depth, std::count(e.relative.begin(), e.relative.end(), '/'));
            out.insert(row);
            return Visit::next;
        });
        EXPECT_TRUE(r) << r.error();
        if (r && summary) *summary = *r;
        return out;
    }

    // A walk large enough for helpers: f0..f11 / s0..s3 / t0..t59.wav (t<c>
    // of c bytes).
    fs::path big_tree() {
        const fs::path big = tmp / "big";
        for (int a = 0; a < 12; ++a)
            for (int b = 0; b < 4; ++b)
                for (int c = 0; c < 60; ++c)
                    write_text(big / ("f" + std::to_string(a)) / ("s" + std::to_string(b)) /
                                   ("t" + std::to_string(c) + ".wav"),
                               std::string(static_cast<size_t>(c), 'x'));
        return big;
    }
};

TEST_F(Walk, DepthAndSymlinkRules) {
    struct Case {
        const char* what;
        int max_depth;
        Symlinks links;
        WalkDetail detail;
        std::set<std::string> expected;
    };
    const int all = std::numeric_limits<int>::max();
    const std::vector<Case> cases = {
        {"links reported, not followed",
         all,
         Symlinks::report,
         WalkDetail::names,
         {"a.txt file", "sub dir", "sub/b.txt file", "sub/deep dir", "sub/deep/c.txt file",
          "sub/deep/up link", "empty dir", "link_a link", "out link", "dangling link"}},
        {"the root alone",
         0,
         Symlinks::report,
         WalkDetail::names,
         {"a.txt file", "sub dir", "empty dir", "link_a link", "out link", "dangling link"}},
        {"one level down",
         1,
         Symlinks::skip,
         WalkDetail::names,
         {"a.txt file", "sub dir", "sub/b.txt file", "sub/deep dir", "empty dir"}},
        {"links skipped, with sizes",
         all,
         Symlinks::skip,
         WalkDetail::size_and_time,
         {"a.txt file 3", "sub dir", "sub/b.txt file 5", "sub/deep dir", "sub/deep/c.txt file 7",
          "empty dir"}},
        // The loop back to the root is reported but not walked again; the
        // link to nothing stays a link.
        {"links followed",
         all,
         Symlinks::follow,
         WalkDetail::size_and_time,
         {"a.txt file 3", "sub dir", "sub/b.txt file 5", "sub/deep dir", "sub/deep/c.txt file 7",
          "sub/deep/up dir via", "empty dir", "link_a file via 3", "out dir via",
          "out/x.txt file 2", "dangling link"}},
    };
    for (const auto& c : cases) {
        WalkOptions o;
        o.max_depth = c.max_depth;
        o.symlinks = c.links;
        o.detail = c.detail;
        WalkSummary s;
        EXPECT_EQ(listing(o, &s), c.expected) << c.what;
        EXPECT_EQ(s.entries, c.expected.size()) << c.what;
        EXPECT_FALSE(s.truncated || s.stopped) << c.what;
    }
}

TEST_F(Walk, SizeAndTimeComeFromOneLookUp) {
    struct timespec times[2] = {{1'600'000'000, 250'000'000}, {1'600'000'000, 250'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / "sub/b.txt").c_str(), times, 0), 0);
    WalkOptions o;
    o.detail = WalkDetail::size_and_time;
    int seen = 0;
    ASSERT_TRUE(walk_tree(root, o, [&](const WalkEntry& e) {
        if (e.relative == "sub/b.txt") {
            ++seen;
            EXPECT_EQ(e.size, 5u);
            EXPECT_EQ(e.mtime_sec, 1'600'000'000);
            EXPECT_EQ(e.mtime_nsec, 250'000'000u);
        }
        if (e.relative == "a.txt") {
            EXPECT_GT(e.mtime_sec, 1'600'000'000);  // written just now
        }
        return Visit::next;
    }));
    EXPECT_EQ(seen, 1);

    // Without the detail no stat is made: sizes stay 0.
    ASSERT_TRUE(walk_tree(root, {}, [&](const WalkEntry& e) {
        EXPECT_EQ(e.size, 0u);
        EXPECT_EQ(e.mtime_sec, 0);
        return Visit::next;
    }));
}

TEST_F(Walk, CountLimitAndStops) {
    {
        WalkOptions o;
        o.max_entries = 3;
        WalkSummary s;
        EXPECT_EQ(listing(o, &s).size(), 3u);
        EXPECT_TRUE(s.truncated);
        EXPECT_FALSE(s.stopped);
        EXPECT_EQ(s.entries, 3u);
    }
    {
        std::atomic<bool> stop{false};
        WalkOptions o;
        o.stop = &stop;
        int calls = 0;
        auto r = walk_tree(root, o, [&](const WalkEntry&) {
            if (++calls == 2) stop = true;  // as another thread would
            return Visit::next;
        });
        ASSERT_TRUE(r);
        EXPECT_EQ(calls, 2);
        EXPECT_TRUE(r->stopped);
    }
    {
        int calls = 0;
        auto r = walk_tree(root, {}, [&](const WalkEntry&) {
            ++calls;
            return Visit::stop;
        });
        ASSERT_TRUE(r);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(r->entries, 1u);
        EXPECT_TRUE(r->stopped);
    }
    {
        std::set<std::string> seen;
        ASSERT_TRUE(walk_tree(root, {}, [&](const WalkEntry& e) {
            seen.emplace(e.relative);
            return e.name == "sub" ? Visit::skip_children : Visit::next;
        }));
        EXPECT_TRUE(seen.contains("sub"));
        EXPECT_FALSE(seen.contains("sub/b.txt"));
        EXPECT_TRUE(seen.contains("empty"));
    }
}

TEST_F(Walk, RootErrorsAndRootForms) {
    auto missing = walk_tree(root / "nothing", {}, [](const WalkEntry&) { return Visit::next; });
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
    auto file = walk_tree(root / "a.txt", {}, [](const WalkEntry&) { return Visit::next; });
    ASSERT_FALSE(file);
    EXPECT_NE(file.error().find("(os error 20)"), std::string::npos) << file.error();

    // A trailing slash changes nothing; a root given through a link is followed.
    for (const fs::path& given : {fs::path(root.string() + "/"), root / "sub/deep/up"}) {
        std::set<std::string> rel;
        ASSERT_TRUE(
            walk_tree(given, {.max_depth = 0, .on_unreadable = {}}, [&](const WalkEntry& e) {
                rel.emplace(e.relative);
                EXPECT_EQ(e.path.find("//"), std::string_view::npos) << e.path;
                return Visit::next;
            }));
        EXPECT_TRUE(rel.contains("a.txt")) << given;
    }
}

TEST_F(Walk, TreesDeeperThanTheOpenFolderLimit) {
    fs::path p = tmp / "tall";
    for (int i = 0; i < 150; ++i) p /= "d";
    write_text(p / "leaf.txt", "1234");
    int deepest = -1;
    uint64_t bytes = 0;
    WalkOptions o;
    o.detail = WalkDetail::size_and_time;
    ASSERT_TRUE(walk_tree(tmp / "tall", o, [&](const WalkEntry& e) {
        deepest = std::max(deepest, e.depth);
        if (e.type == EntryType::file) bytes += e.size;
        return Visit::next;
    }));
    EXPECT_EQ(deepest, 150);
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(tree_size(tmp / "tall"), 4u);

    {
        SCOPED_TRACE("a folder high up swapped for a link while the walk is deep");
        fs::path low = tmp / "tall";
        for (int i = 0; i < 3; ++i) low /= "d";
        fs::path decoy = tmp / "decoy";
        for (int i = 0; i < 147; ++i) decoy /= "d";
        write_text(decoy / "leaf.txt", "secret");
        std::vector<std::string> names;
        bool swapped = false;
        auto r = walk_tree(tmp / "tall", WalkOptions{}, [&](const WalkEntry& e) {
            if (e.depth == 63 && !swapped) {
                swapped = true;
                fs::rename(low, low.parent_path() / "moved");
                fs::create_symlink(tmp / "decoy", low);
            }
            if (e.type == EntryType::file) names.emplace_back(e.relative);
            return Visit::next;
        });
        ASSERT_TRUE(r);
        EXPECT_TRUE(names.empty()) << "walked out of the tree to " << names.front();
        EXPECT_GE(r->unreadable, 1u);
        fs::remove(low);
        fs::rename(low.parent_path() / "moved", low);
    }

    // With 64 descriptors (`ulimit -n 64`), the folders kept open on the way
    // down must leave room: the whole tree, nothing unreadable.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct rlimit rl {};
        rl.rlim_cur = rl.rlim_max = 64;
        if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) ::_exit(92);
        int bad = 0;
        for (WalkDetail detail : {WalkDetail::names, WalkDetail::size_and_time}) {
            WalkOptions few;
            few.detail = detail;
            int deep = -1;
            auto r = walk_tree(tmp / "tall", few, [&](const WalkEntry& e) {
                deep = std::max(deep, e.depth);
                return Visit::next;
            });
            if (!r || r->unreadable != 0 || deep != 150) bad |= detail == WalkDetail::names ? 1 : 2;
        }
        ::_exit(bad);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 names, 2 with size and time";
}

TEST_F(Walk, TreeSizeCountsFilesOnly) {
    EXPECT_EQ(tree_size(root), 3u + 5u + 7u);  // links never followed
    EXPECT_EQ(tree_size(root / "a.txt"), 3u);
    EXPECT_EQ(tree_size(root / "link_a"), 0u);
    EXPECT_EQ(tree_size(root / "nothing"), 0u);
    EXPECT_EQ(tree_size(root / "empty"), 0u);
}

// A folder that cannot be read is counted, heard of and skipped; the rest
// of the tree is still walked. Root reads everything, so the walk runs in a
// child process as an ordinary user.
TEST_F(Walk, UnreadableFolderIsSkipped) {
    fs::permissions(tmp.path(), fs::perms::all, fs::perm_options::add);
    fs::permissions(root / "sub/deep", fs::perms::none);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
        std::set<std::string> seen;
        std::string heard;
        int heard_error = 0;
        WalkOptions o;
        o.on_unreadable = [&](std::string_view path, int error) {
            heard = path;
            heard_error = error;
        };
        auto r = walk_tree(root, o, [&](const WalkEntry& e) {
            seen.emplace(e.relative);
            return Visit::next;
        });
        int bad = 0;
        if (!r || r->unreadable != 1) bad |= 1;
        if (heard != (root / "sub/deep").string() || heard_error != EACCES) bad |= 2;
        if (!seen.contains("sub/deep") || seen.contains("sub/deep/c.txt")) bad |= 4;
        if (!seen.contains("sub/b.txt") || !seen.contains("empty")) bad |= 8;
        ::_exit(bad);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    fs::permissions(root / "sub/deep", fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: count, 2: callback, 4: skipped folder, 8: the rest";
}

// A folder that can be listed but not looked into (read without search
// permission): with size and time its entries are reported as listed, and
// it counts as unreadable since their sizes are unknown; a walk of names
// alone loses nothing there. Both walkers alike, as an ordinary user.
TEST_F(Walk, FolderListedButNotSearchableCountsAsUnreadable) {
    fs::permissions(tmp.path(), fs::perms::all, fs::perm_options::add);
    fs::permissions(root / "sub",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    struct Case {
        const char* what;
        bool folders;  // walk_folders, else walk_tree
        WalkDetail detail;
        std::set<std::string> heard;  // relative to the root
    };
    const std::vector<Case> cases = {
        {"walk_tree, sizes", false, WalkDetail::size_and_time, {"sub", "sub/deep"}},
        {"walk_folders, sizes", true, WalkDetail::size_and_time, {"sub", "sub/deep"}},
        {"walk_tree, names", false, WalkDetail::names, {"sub/deep"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
            std::set<std::string> seen, heard;
            bool all_eacces = true;
            WalkOptions o;
            o.detail = c.detail;
            o.symlinks = Symlinks::skip;
            o.on_unreadable = [&](std::string_view path, int error) {
                heard.insert(fs::path(std::string(path)).lexically_relative(root).string());
                all_eacces = all_eacces && error == EACCES;
            };
            cv::Result<WalkSummary> r = WalkSummary{};
            if (c.folders) {
                struct None : FolderResult {};
                r = walk_folders(
                    root, o,
                    [&](const FolderEntries& f, std::vector<bool>&) {
                        for (const auto& e : f.entries) seen.emplace(e.relative);
                        return std::make_unique<None>();
                    },
                    [](std::unique_ptr<FolderResult>) { return true; });
            } else {
                r = walk_tree(root, o, [&](const WalkEntry& e) {
                    seen.emplace(e.relative);
                    return Visit::next;
                });
            }
            int bad = 0;
            if (!r || r->unreadable != c.heard.size()) bad |= 1;
            if (heard != c.heard || !all_eacces) bad |= 2;
            if (!seen.contains("sub/b.txt") || !seen.contains("sub/deep")) bad |= 4;
            if (seen.contains("sub/deep/c.txt") || !seen.contains("a.txt")) bad |= 8;
            ::_exit(bad);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "1: count, 2: folders heard of, 4: entries as listed, 8: the rest";
    }
    fs::permissions(root / "sub", fs::perms::owner_all);
}

// Size and time come only for the files the caller names; folders keep
// theirs. Both walkers alike.
TEST_F(Walk, FileDetailSparesTheStatOfOtherFiles) {
    WalkOptions o;
    o.detail = WalkDetail::size_and_time;
    o.symlinks = Symlinks::skip;
    o.file_detail = [](std::string_view name) { return name == "b.txt"; };
    std::set<std::string> tree_rows, folder_rows;
    auto row = [](const WalkEntry& e) {
        return std::string(e.relative) + " " + std::to_string(e.size) +
               (e.mtime_sec > 0 ? " timed" : "");
    };
    ASSERT_TRUE(walk_tree(root, o, [&](const WalkEntry& e) {
        tree_rows.insert(row(e));
        return Visit::next;
    }));
    struct None : FolderResult {};
    ASSERT_TRUE(walk_folders(
        root, o,
        [&](const FolderEntries& f, std::vector<bool>&) {
            for (const auto& e : f.entries) folder_rows.insert(row(e));
            return std::make_unique<None>();
        },
        [](std::unique_ptr<FolderResult>) { return true; }));
    auto dir_row = [&](const char* rel) {
        struct stat st {};
        ::lstat((root / rel).c_str(), &st);
        return std::string(rel) + " " + std::to_string(st.st_size) + " timed";
    };
    const std::set<std::string> want = {
        "a.txt 0",      "sub/b.txt 5 timed", "sub/deep/c.txt 0",
        dir_row("sub"), dir_row("sub/deep"), dir_row("empty"),
    };
    EXPECT_EQ(tree_rows, want);
    EXPECT_EQ(folder_rows, want);
}

// A walk large enough for helpers to read folders ahead reports exactly what
// a walk of names alone does, in the same order, with every size and time;
// skipped, stopped and truncated walks end cleanly with folders still ahead.
TEST_F(Walk, LargeWalksReadAheadInTheSameOrderWithSizes) {
    const fs::path big = big_tree();
    fs::create_symlink("../f1", big / "f0/loop");
    struct Row {
        std::string relative;
        EntryType type;
    };
    auto walk = [&](WalkOptions o, std::vector<Row>& rows, int skip_at = -1) {
        return walk_tree(big, o, [&](const WalkEntry& e) {
            rows.push_back({std::string(e.relative), e.type});
            if (o.detail == WalkDetail::size_and_time && e.type == EntryType::file) {
                struct stat st {};
                EXPECT_EQ(::lstat(std::string(e.path).c_str(), &st), 0);
                EXPECT_EQ(e.size, static_cast<uint64_t>(st.st_size)) << e.relative;
                EXPECT_EQ(e.mtime_sec, st.st_mtim.tv_sec) << e.relative;
            }
            return int(rows.size()) == skip_at ? Visit::skip_children : Visit::next;
        });
    };
    for (Symlinks links : {Symlinks::report, Symlinks::follow}) {
        SCOPED_TRACE(links == Symlinks::follow ? "links followed" : "links reported");
        WalkOptions names;
        names.symlinks = links;
        WalkOptions sized = names;
        sized.detail = WalkDetail::size_and_time;
        std::vector<Row> want, got;
        ASSERT_TRUE(walk(names, want));
        auto r = walk(sized, got);
        ASSERT_TRUE(r);
        EXPECT_GT(got.size(), 2900u);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(got[i].relative, want[i].relative) << i;
            EXPECT_EQ(got[i].type, want[i].type) << want[i].relative;
        }
    }
    WalkOptions sized;
    sized.detail = WalkDetail::size_and_time;
    {
        SCOPED_TRACE("truncated with folders read ahead");
        sized.max_entries = 2500;
        std::vector<Row> rows;
        auto r = walk(sized, rows);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->truncated);
        EXPECT_EQ(rows.size(), 2500u);
        sized.max_entries = std::numeric_limits<uint64_t>::max();
    }
    {
        SCOPED_TRACE("stopped with folders read ahead");
        std::atomic<bool> stop{false};
        sized.stop = &stop;
        uint64_t calls = 0;
        auto r = walk_tree(big, sized, [&](const WalkEntry&) {
            if (++calls == 2300) stop = true;
            return Visit::next;
        });
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->stopped);
        EXPECT_EQ(calls, 2300u);
        sized.stop = nullptr;
    }
    {
        SCOPED_TRACE("a folder skipped after the walk grew large");
        std::vector<Row> all, skipped;
        ASSERT_TRUE(walk(sized, all));
        // The 2,600th entry is deep in the tree; find a folder after it.
        size_t at = 2600;
        while (at < all.size() && all[at].type != EntryType::directory) ++at;
        ASSERT_LT(at, all.size());
        ASSERT_TRUE(walk(sized, skipped, int(at) + 1));
        const std::string prefix = all[at].relative + "/";
        size_t below = 0;
        for (const auto& row : all) below += row.relative.starts_with(prefix);
        EXPECT_GT(below, 0u);
        EXPECT_EQ(skipped.size(), all.size() - below);
        for (const auto& row : skipped) EXPECT_FALSE(row.relative.starts_with(prefix));
    }
}

// walk_folders hands the same entries as walk_tree, folder by folder, in
// walk_tree's order, whichever threads listed them; its ends are clean.
TEST_F(Walk, FolderBatchesComeInWalkOrder) {
    const fs::path big = tmp / "big";
    for (int a = 0; a < 12; ++a)
        for (int b = 0; b < 4; ++b) {
            const fs::path d = big / ("f" + std::to_string(a)) / ("s" + std::to_string(b));
            for (int c = 0; c < 60; ++c)
                write_text(d / ("t" + std::to_string(c) + ".wav"),
                           std::string(static_cast<size_t>(c), 'x'));
            if (b == a % 4) write_text(d / "skip" / "hidden.wav", "h");
            if (a == 7) write_text(d / "x/y/z/deep.wav", "deep");
        }
    fs::create_symlink("../f1", big / "f0/loop");
    using Row = std::tuple<std::string, EntryType, uint64_t, int>;
    auto reference = [&](WalkOptions o) {
        std::vector<Row> rows;
        EXPECT_TRUE(walk_tree(big, o, [&](const WalkEntry& e) {
            rows.emplace_back(std::string(e.relative), e.type, e.size, e.depth);
            return e.name == "skip" ? Visit::skip_children : Visit::next;
        }));
        return rows;
    };
    struct Rows : FolderResult {
        std::vector<Row> rows;
        std::thread::id by;
    };
    // Whether a helper has listed a folder yet: the walk's own thread waits
    // for that once the walk is well past the size that starts helpers, so
    // that helpers list folders however the threads are scheduled.
    std::mutex helped_mu;
    std::condition_variable helped_cv;
    bool helped = false;
    auto folders = [&](WalkOptions o, std::vector<Row>& rows, std::set<std::thread::id>& threads,
                       size_t keep_folders = SIZE_MAX, bool wait_for_helpers = false) {
        size_t kept = 0, listed = 0;
        const auto walker = std::this_thread::get_id();
        {
            std::lock_guard lock(helped_mu);
            helped = false;
        }
        return walk_folders(
            big, o,
            [&](const FolderEntries& f, std::vector<bool>& enter) {
                auto r = std::make_unique<Rows>();
                r->by = std::this_thread::get_id();
                if (r->by != walker) {
                    std::lock_guard lock(helped_mu);
                    helped = true;
                    helped_cv.notify_all();
                } else if (wait_for_helpers && (listed += f.entries.size()) > 600) {
                    std::unique_lock lock(helped_mu);
                    helped_cv.wait_for(lock, std::chrono::seconds(60), [&] { return helped; });
                }
                for (size_t i = 0; i < f.entries.size(); ++i) {
                    const WalkEntry& e = f.entries[i];
                    EXPECT_EQ(e.depth, f.depth);
                    EXPECT_EQ(std::string(e.path), std::string(f.path) + "/" + std::string(e.name));
                    r->rows.emplace_back(std::string(e.relative), e.type, e.size, e.depth);
                    if (e.name == "skip") enter[i] = false;
                }
                return std::unique_ptr<FolderResult>(std::move(r));
            },
            [&](std::unique_ptr<FolderResult> result) {
                auto& r = static_cast<Rows&>(*result);
                threads.insert(r.by);
                rows.insert(rows.end(), r.rows.begin(), r.rows.end());
                return ++kept < keep_folders;
            });
    };

    WalkOptions sized;
    sized.detail = WalkDetail::size_and_time;
    for (int depth : {std::numeric_limits<int>::max(), 1}) {
        SCOPED_TRACE("max_depth " + std::to_string(depth));
        sized.max_depth = depth;
        const auto want = reference(sized);
        std::vector<Row> got;
        std::set<std::thread::id> threads;
        const bool helpers = depth > 1 && usable_cores() > 1;
        auto r = folders(sized, got, threads, SIZE_MAX, helpers);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->entries, want.size());
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << i;
        if (helpers) {
            EXPECT_GT(threads.size(), 1u) << "a large walk lists folders on helpers";
        }
    }
    sized.max_depth = std::numeric_limits<int>::max();
    {
        SCOPED_TRACE("ended by keep with folders built ahead");
        std::vector<Row> got;
        std::set<std::thread::id> threads;
        auto r = folders(sized, got, threads, 40);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->stopped);
        const auto want = reference(sized);
        ASSERT_LT(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << i;
    }
    {
        SCOPED_TRACE("stopped by the flag");
        std::atomic<bool> stop{false};
        sized.stop = &stop;
        size_t kept = 0;
        auto r = walk_folders(
            big, sized,
            [](const FolderEntries&, std::vector<bool>&) {
                return std::make_unique<FolderResult>();
            },
            [&](std::unique_ptr<FolderResult>) {
                if (++kept == 60) stop = true;
                return true;
            });
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->stopped);
        EXPECT_EQ(kept, 60u);
        sized.stop = nullptr;
    }
    auto missing = walk_folders(
        tmp / "missing", sized,
        [](const FolderEntries&, std::vector<bool>&) { return std::make_unique<FolderResult>(); },
        [](std::unique_ptr<FolderResult>) { return true; });
    auto missing_tree =
        walk_tree(tmp / "missing", sized, [](const WalkEntry&) { return Visit::next; });
    ASSERT_FALSE(missing);
    ASSERT_FALSE(missing_tree);
    EXPECT_EQ(missing.error(), missing_tree.error());
}

}  // namespace

namespace {

// Deep in a large walk, where helpers read far ahead of the walk: a link
// back up the tree (a loop when followed) and a folder nobody may read.
// The walk with size and time (helpers) reports the same entries and the
// same unreadable folders, in the same order, as the walk of names alone
// (no helpers), as an ordinary user.
TEST_F(Walk, FoldersReadFarAheadKeepLoopsAndUnreadableFoldersInOrder) {
    const fs::path big = big_tree();
    fs::create_symlink("../..", big / "f9/s2/up");
    fs::create_symlink("../../f11", big / "f8/s0/next");
    fs::permissions(tmp.path(), fs::perms::all, fs::perm_options::add);
    fs::permissions(big / "f10/s1", fs::perms::none);
    fs::permissions(big / "f11/s3", fs::perms::none);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
        using Rows = std::vector<std::pair<std::string, EntryType>>;
        auto walk = [&](WalkOptions o, Rows& rows, std::vector<std::string>& unreadable) {
            o.on_unreadable = [&](std::string_view path, int) { unreadable.emplace_back(path); };
            return walk_tree(big, o, [&](const WalkEntry& e) {
                rows.emplace_back(std::string(e.relative), e.type);
                return Visit::next;
            });
        };
        int bad = 0;
        for (Symlinks links : {Symlinks::report, Symlinks::follow}) {
            const int shift = links == Symlinks::follow ? 4 : 0;
            WalkOptions names;
            names.symlinks = links;
            WalkOptions sized = names;
            sized.detail = WalkDetail::size_and_time;
            Rows want, got;
            std::vector<std::string> want_bad, got_bad;
            auto w = walk(names, want, want_bad);
            auto g = walk(sized, got, got_bad);
            if (!w || !g) bad |= 1 << shift;
            if (got != want || got.size() < 2700) bad |= 2 << shift;
            if (got_bad != want_bad || got_bad.size() != 2 || (g && g->unreadable != 2))
                bad |= 4 << shift;
        }
        ::_exit(bad);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    fs::permissions(big / "f10/s1", fs::perms::owner_all);
    fs::permissions(big / "f11/s3", fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "links reported: 1 walk failed, 2 entries, 4 unreadable; links followed: 16, 32, 64";
}

}  // namespace

namespace {

size_t open_descriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

size_t threads_running() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

struct Thrown {
    int at;
};

// A caller that throws while helpers still read ahead gets its exception
// back, and no helper, descriptor or folder read ahead outlives the call;
// a callback that throws on a helper thread reaches the caller the same way.
TEST_F(Walk, ExceptionsEndReadAheadCleanly) {
    const fs::path big = big_tree();
    WalkOptions sized;
    sized.detail = WalkDetail::size_and_time;
    const size_t fds = open_descriptors();
    const size_t threads = threads_running();
    for (int at : {300, 700, 2000}) {
        SCOPED_TRACE("visit throws at entry " + std::to_string(at));
        int calls = 0;
        EXPECT_THROW(walk_tree(big, sized,
                               [&](const WalkEntry&) {
                                   if (++calls == at) throw Thrown{at};
                                   return Visit::next;
                               }),
                     Thrown);
        EXPECT_EQ(open_descriptors(), fds);
        EXPECT_EQ(threads_running(), threads);
    }
    for (int at : {300, 2000}) {
        SCOPED_TRACE("visit stops at entry " + std::to_string(at));
        int calls = 0;
        auto r = walk_tree(big, sized, [&](const WalkEntry&) {
            return ++calls == at ? Visit::stop : Visit::next;
        });
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->stopped);
        EXPECT_EQ(open_descriptors(), fds);
        EXPECT_EQ(threads_running(), threads);
    }
    {
        SCOPED_TRACE("a file's detail throws on a helper");
        WalkOptions o = sized;
        const auto caller = std::this_thread::get_id();
        std::atomic<int> asked{0};
        o.file_detail = [&](std::string_view name) {
            // On a helper; on the caller only if no helper ever ran.
            if ((name == "t7.wav" && std::this_thread::get_id() != caller) || ++asked > 2800)
                throw Thrown{7};
            return true;
        };
        std::atomic<int> seen{0};
        EXPECT_THROW(walk_tree(big / "..", o,
                               [&](const WalkEntry&) {
                                   ++seen;
                                   return Visit::next;
                               }),
                     Thrown);
        EXPECT_EQ(open_descriptors(), fds);
        EXPECT_EQ(threads_running(), threads);
    }
    for (int at : {1, 30, 55}) {
        SCOPED_TRACE("take throws at folder " + std::to_string(at));
        std::atomic<int> taken{0};
        EXPECT_THROW(walk_folders(
                         big, sized,
                         [&](const FolderEntries&, std::vector<bool>&) {
                             if (++taken == at) throw Thrown{at};
                             return std::make_unique<FolderResult>();
                         },
                         [](std::unique_ptr<FolderResult>) { return true; }),
                     Thrown);
        EXPECT_EQ(open_descriptors(), fds);
        EXPECT_EQ(threads_running(), threads);
    }
    for (int at : {20, 50}) {
        SCOPED_TRACE("keep throws at folder " + std::to_string(at));
        int kept = 0;
        EXPECT_THROW(walk_folders(
                         big, sized,
                         [](const FolderEntries&, std::vector<bool>&) {
                             return std::make_unique<FolderResult>();
                         },
                         [&](std::unique_ptr<FolderResult>) {
                             if (++kept == at) throw Thrown{at};
                             return true;
                         }),
                     Thrown);
        EXPECT_EQ(open_descriptors(), fds);
        EXPECT_EQ(threads_running(), threads);
    }
}

// Helpers are a speed-up, never a condition: with no thread to be had (a
// process limit reached by many walks at once) or few descriptors left, a
// large walk reports what the walk of names alone reports.
TEST_F(Walk, ReadAheadGivesWayToScarceThreadsAndDescriptors) {
    const fs::path big = tmp / "wide";
    for (int a = 0; a < 40; ++a)
        for (int b = 0; b < 6; ++b)
            for (int c = 0; c < 4; ++c)
                write_text(big / ("f" + std::to_string(a)) / ("s" + std::to_string(b)) /
                               ("d" + std::to_string(c)) / "t.wav",
                           "x");
    fs::permissions(tmp.path(), fs::perms::all, fs::perm_options::add);
    using Rows = std::vector<std::pair<std::string, EntryType>>;
    for (int limit : {RLIMIT_NPROC, RLIMIT_NOFILE}) {
        SCOPED_TRACE(limit == RLIMIT_NPROC ? "no thread to be had" : "few descriptors");
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (limit == RLIMIT_NPROC && ::geteuid() == 0 &&
                (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(90);
            auto walk = [&](WalkOptions o, Rows& rows, uint64_t& unreadable) {
                auto r = walk_tree(big, o, [&](const WalkEntry& e) {
                    rows.emplace_back(std::string(e.relative), e.type);
                    return Visit::next;
                });
                unreadable = r ? r->unreadable : 99;
                return bool(r);
            };
            auto folders = [&](WalkOptions o, Rows& rows, uint64_t& unreadable) {
                struct Kept : FolderResult {
                    Rows rows;
                };
                auto r = walk_folders(
                    big, o,
                    [](const FolderEntries& f, std::vector<bool>&) {
                        auto k = std::make_unique<Kept>();
                        for (const auto& e : f.entries)
                            k->rows.emplace_back(std::string(e.relative), e.type);
                        return std::unique_ptr<FolderResult>(std::move(k));
                    },
                    [&](std::unique_ptr<FolderResult> k) {
                        auto& kept = static_cast<Kept&>(*k).rows;
                        rows.insert(rows.end(), kept.begin(), kept.end());
                        return true;
                    });
                unreadable = r ? r->unreadable : 99;
                return bool(r);
            };
            WalkOptions names;
            Rows want;
            uint64_t want_bad = 0;
            if (!walk(names, want, want_bad) || want.size() < 2000) ::_exit(91);
            // From here on: one task for this user (the process itself), or
            // a few descriptors above those open now.
            struct rlimit rl {};
            rl.rlim_cur = rl.rlim_max = limit == RLIMIT_NPROC ? 1 : open_descriptors() + 12;
            if (::setrlimit(limit, &rl) != 0) ::_exit(92);
            int bad = 0;
            try {
                WalkOptions sized;
                sized.detail = WalkDetail::size_and_time;
                Rows got, kept;
                uint64_t got_bad = 0, kept_bad = 0;
                if (!walk(sized, got, got_bad) || got != want || got_bad != want_bad) bad |= 1;
                if (!folders(sized, kept, kept_bad) || kept != want || kept_bad != want_bad)
                    bad |= 2;
            } catch (...) {
                bad |= 4;
            }
            ::_exit(bad);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1 walk_tree, 2 walk_folders, 4 threw";
    }
}

}  // namespace
