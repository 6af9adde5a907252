#include "core/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/config.h"
#include "core/files.h"
#include "core/private_folders.h"
#include "core/test_fixtures.h"

namespace {

using cv::testing::ScopedEnv;
using cv::testing::TempDir;

TEST(IsValidFileName, Table) {
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"", false},
        {".", false},
        {"..", false},
        {"...", false},
        {"name.", false},
        {"name ", false},
        {" leading", true},
        {"a/b", false},
        {"a\\b", false},
        {"a\tb", false},
        {"a:b", false},
        {"a*b", false},
        {"a?b", false},
        {"a\"b", false},
        {"a<b", false},
        {"a>b", false},
        {"a|b", false},
        {"a\x7F"
         "b",
         false},
        {"a\xC2\x85"
         "b",
         false},  // U+0085, a C1 control
        {"a\xC2\xA0"
         "b",
         true},  // U+00A0 is no control
        {"CON", true},
        {"Звук 01.wav", true},
        {std::string(120, 'a'), true},
        {std::string(121, 'a'), false},
        {[] {
             std::string s;
             for (int i = 0; i < 120; ++i) s += "ж";
             return s;
         }(),
         true},
        {[] {
             std::string s;
             for (int i = 0; i < 121; ++i) s += "ж";
             return s;
         }(),
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(cv::is_valid_file_name(c.name), c.valid) << c.name;
}

TEST(PathKey, Table) {
    struct Case {
        std::string in, key;
    };
    const Case cases[] = {
        {"C:/Music/", "c:\\music"},
        {"C:\\", "c:\\"},
        {"  D:\\Sfx\\\\  ", "d:\\sfx"},
        {"\\", "\\"},
        {"", ""},
        {"ÄÖÜ/Звуки", "äöü\\звуки"},
        {"\u3000/Home/\u2003", "\\home"},  // Unicode white space trimmed
        {"/home/user/", "\\home\\user"},
        {"İ", "i\u0307"},  // full case mapping, not a one-to-one table
        {"ab\\", "ab"},    // short keys lose the separator too
        {"/A/", "\\a"},    // ...so "/A/" and "/a" are one folder
        {"D:/", "d:\\"},   // a drive root keeps it
    };
    for (const auto& c : cases) EXPECT_EQ(cv::path_key(c.in), c.key) << c.in;
}

TEST(PathToString, InvalidBytesBecomeReplacementCharacters) {
    EXPECT_EQ(cv::path_to_string(std::filesystem::path("/tmp/a\xFF"
                                                       "b")),
              "/tmp/a\uFFFDb");
    EXPECT_EQ(cv::path_to_string(std::filesystem::path("/tmp/звук")), "/tmp/звук");
}

TEST(Folders, ResolvedFromTheEnvironmentOnEveryCall) {
    TempDir dir;
    ScopedEnv env{{"APPDATA", (dir / "roaming").string()},
                  {"LOCALAPPDATA", (dir / "local").string()}};
    EXPECT_EQ(cv::app_data_dir(), dir / "roaming" / "com.dravell.corvantastudio");
    EXPECT_EQ(cv::product_local_dir(), dir / "local" / "Corvanta" / "Lumbrook");
    EXPECT_EQ(cv::studio_data_dir(), dir / "local" / "Corvanta" / "Lumbrook" / "Studio");
    env.set("APPDATA", (dir / "other").string());
    EXPECT_EQ(cv::app_data_dir(), dir / "other" / "com.dravell.corvantastudio");
    EXPECT_FALSE(std::filesystem::exists(dir / "other"));  // nothing is created
}

// The link history, footage index, sound statistics and trims were once
// readable by every user of the machine, in folders of mode 0755.
TEST(Folders, TheDataFoldersAreOwnerOnly) {
    namespace fs = std::filesystem;
    TempDir dir;
    ScopedEnv env{{"APPDATA", (dir / "roaming").string()},
                  {"LOCALAPPDATA", (dir / "local").string()}};
    auto mode = [](const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    };
    const fs::path app = *cv::app_data_dir(), root = *cv::studio_data_dir();
    cv::make_data_folders_private();
    EXPECT_EQ(mode(app), 0700u);
    EXPECT_EQ(mode(root), 0700u);
    ASSERT_TRUE(cv::write_file_atomic(app / "linkdl.json", "{}"));

    // Folders of an earlier version are narrowed.
    ::chmod(app.c_str(), 0755);
    ::chmod(root.c_str(), 0775);
    cv::make_data_folders_private();
    EXPECT_EQ(mode(app), 0700u);
    EXPECT_EQ(mode(root), 0700u);
    EXPECT_TRUE(fs::exists(app / "linkdl.json"));

    // A link is not followed to change what it points at.
    fs::create_directories(dir / "elsewhere");
    ::chmod((dir / "elsewhere").c_str(), 0755);
    fs::remove_all(root);
    fs::create_directory_symlink(dir / "elsewhere", root);
    cv::make_data_folders_private();
    EXPECT_EQ(mode(dir / "elsewhere"), 0755u);

    // Nor is another user's folder changed.
    if (::geteuid() == 0) {
        ::chmod(app.c_str(), 0755);
        ASSERT_EQ(::chown(app.c_str(), 65534, 65534), 0);
        cv::make_data_folders_private();
        EXPECT_EQ(mode(app), 0755u);
    }
    EXPECT_FALSE(cv::ensure_private_dir(app / "linkdl.json" / "x"));
}

TEST(Folders, LinuxFallbacksWhenTheWindowsNamesAreUnset) {
    TempDir dir;
    ScopedEnv env{{"APPDATA", std::nullopt},
                  {"LOCALAPPDATA", std::nullopt},
                  {"XDG_CONFIG_HOME", std::nullopt},
                  {"XDG_DATA_HOME", std::nullopt},
                  {"HOME", dir.path().string()}};
    EXPECT_EQ(cv::app_data_dir(), dir / ".config" / "com.dravell.corvantastudio");
    EXPECT_EQ(cv::studio_data_dir(), dir / ".local/share/Corvanta/Lumbrook/Studio");
    env.set("HOME", std::nullopt);
    EXPECT_EQ(cv::app_data_dir(), std::nullopt);
    EXPECT_EQ(cv::product_local_dir(), std::nullopt);
    EXPECT_EQ(cv::studio_data_dir(), std::nullopt);
}

TEST(Folders, ExportsAndPicturesWithTheirFallbacks) {
    TempDir dir;
    std::filesystem::create_directories(dir / "cfg");
    std::ofstream(dir / "cfg" / "user-dirs.dirs")
        << "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Докум\"\nXDG_PICTURES_DIR=\"/abs/pics\"\n";
    ScopedEnv env{{"HOME", dir.path().string()},
                  {"XDG_CONFIG_HOME", (dir / "cfg").string()},
                  {"TMPDIR", (dir / "tmp").string()}};
    EXPECT_EQ(cv::exports_root(), dir / "Докум" / "Corvanta_Exports");
    EXPECT_EQ(cv::pictures_app_dir(), std::filesystem::path("/abs/pics/Corvanta Studio"));
    env.set("HOME", std::nullopt);
    env.set("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(cv::exports_root(), dir / "tmp" / "Corvanta_Exports");
    EXPECT_EQ(cv::pictures_app_dir(), dir / "tmp" / "Corvanta Studio");
}

TEST(Folders, ExportDirFollowsTheSettingEvenWhenEmpty) {
    TempDir dir;
    ScopedEnv env{{"APPDATA", dir.path().string()},
                  {"HOME", (dir / "home").string()},
                  {"XDG_CONFIG_HOME", std::nullopt}};
    EXPECT_EQ(cv::export_dir(), (dir / "home" / "Documents" / "Corvanta_Exports").string());
    cv::update_config([](cv::Config& c) { c.export_path = ""; });
    EXPECT_EQ(cv::export_dir(), "");
    cv::update_config([](cv::Config& c) { c.export_path = "/media/out"; });
    EXPECT_EQ(cv::export_dir(), "/media/out");
}

TEST(FreeSpace, LongestMountPrefixWins) {
    std::vector<cv::platform::Disk> disks = {
        {"/", 1}, {"/home", 2}, {"/home/user/media", 3}, {"/home", 4}, {"/ho", 5}};
    struct Case {
        const char* path;
        std::optional<uint64_t> free;
    };
    const Case cases[] = {
        {"/home/user/media/clips/a.mov", 3},
        {"/home/user/mediathek", 4},  // compared by component; later equal mount wins
        {"/home", 4},
        {"/hol/x", 1},
        {"/opt", 1},
        {"relative/path", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(cv::pick_free_space(c.path, disks), c.free) << c.path;
    EXPECT_EQ(cv::pick_free_space("/x", {}), std::nullopt);
    EXPECT_TRUE(cv::free_space_for_path("/").has_value());
}

TEST(DirSize, SumsFilesAndSkipsLinks) {
    TempDir dir;
    std::filesystem::create_directories(dir / "a" / "b");
    std::ofstream(dir / "a" / "one") << std::string(10, 'x');
    std::ofstream(dir / "a" / "b" / "two") << std::string(5, 'x');
    TempDir big;
    std::ofstream(big / "huge") << std::string(1000, 'x');
    std::filesystem::create_directory_symlink(big.path(), dir / "a" / "link");
    EXPECT_EQ(cv::dir_size(dir.path()), 15u);
    EXPECT_TRUE(cv::is_link(dir / "a" / "link"));
    EXPECT_FALSE(cv::is_link(dir / "a"));
    EXPECT_FALSE(cv::is_link(dir / "none"));
    EXPECT_EQ(cv::dir_size(dir / "none"), 0u);
}

TEST(MoveTree, MovesEverythingButNamesTakenAtTheDestination) {
    TempDir src, dst;
    std::filesystem::create_directories(src / "sub" / "deep");
    std::ofstream(src / "keep.txt") << "source";
    std::ofstream(src / "move.txt") << "m";
    std::ofstream(src / "sub" / "deep" / "f") << "f";
    std::ofstream(dst / "keep.txt") << "dest";
    auto target = dst / "new" / "nested";
    std::filesystem::create_directories(target);
    std::ofstream(target / "keep.txt") << "dest";
    ASSERT_TRUE(cv::move_tree(src.path(), target));
    EXPECT_EQ(cv::read_file(src / "keep.txt").value(), "source");  // left in place
    EXPECT_EQ(cv::read_file(target / "keep.txt").value(), "dest");
    EXPECT_EQ(cv::read_file(target / "move.txt").value(), "m");
    EXPECT_EQ(cv::read_file(target / "sub" / "deep" / "f").value(), "f");
    EXPECT_FALSE(std::filesystem::exists(src / "move.txt"));
    EXPECT_FALSE(std::filesystem::exists(src / "sub"));
}

TEST(MoveTree, ErrorsAreSystemTexts) {
    TempDir dir;
    auto r = cv::move_tree(dir / "missing", dir / "to");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    std::ofstream(dir / "file") << "x";
    auto r2 = cv::move_tree(dir.path(), dir / "file" / "below");
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error(), "Not a directory (os error 20)");
}

}  // namespace
