// Trimming one file, a folder on worker threads, the reverts and the status.
#include "sfx/trim_commands.h"

#include "core/events.h"
#include "core/folders.h"
#include "core/test_fifo_fixtures.h"
#include "sfx/keys.h"
#include "sfx/test_support.h"

namespace cv::sfx {
namespace {

namespace fs = std::filesystem;
using testing::make_sound;
using testing::SfxTest;

// Half a second of silence, a tone, half a second of silence.
std::string padded_tone(double tone) {
    return "aevalsrc='if(between(t,0.5," + std::to_string(0.5 + tone) +
           "),0.5*sin(2*PI*440*t),0)':s=8000:d=" + std::to_string(1.0 + tone);
}

class TrimCommands : public SfxTest {
  protected:
    void SetUp() override {
        SfxTest::SetUp();
        set_event_sink([this](std::string_view name, const Json& payload, std::string_view) {
            if (name != "sfx-trim-progress") return;
            std::lock_guard g(mu);
            events.push_back(payload);
        });
    }
    void TearDown() override { set_event_sink(nullptr); }
    std::mutex mu;
    std::vector<Json> events;
};

TEST(TrimRoots, TrailingSeparatorsOffButRootsStay) {
    const std::pair<const char*, const char*> cases[] = {
        {"/s/Hits/", "/s/Hits"}, {"/s/Hits//\\", "/s/Hits"}, {"/", "/"}, {"//", "/"},
        {"C:\\", "C:\\"},        {"C:\\x\\", "C:\\x"},       {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(strip_trailing_separators(in), out) << in;
}

TEST_F(TrimCommands, FolderOfTenEndsAtTenAndARerunHasNoJobs) {
    auto folder = dir("lib/Hits");
    for (int i = 0; i < 10; ++i)
        make_sound(folder / ("s" + std::to_string(i) + ".wav"), padded_tone(0.3));
    auto first = trim_sfx_folder(folder.string() + "/");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->total, 10u);
    EXPECT_EQ(first->cut, 10u);
    // Each sound loses most of its two half-second pauses.
    EXPECT_GT(first->saved, 8.0);
    EXPECT_LE(first->saved, 10.0);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front()["done"], 0);
    EXPECT_EQ(events.front()["folder"], folder.string());
    uint64_t max_done = 0;
    for (const auto& e : events) max_done = std::max<uint64_t>(max_done, e["done"]);
    EXPECT_EQ(max_done, 10u);
    EXPECT_EQ(events.front()["total"], 10);
    EXPECT_EQ(load_trim_db().folders, std::vector<PathBytes>{folder.string()});

    events.clear();
    auto again = trim_sfx_folder(folder.string());
    ASSERT_TRUE(again);
    EXPECT_EQ(json::encode(*again), json::encode(*first));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(json::dump(events[0]),
              R"({"folder":")" + folder.string() + R"(","done":0,"total":0})");

    auto status = sfx_trim_status();
    EXPECT_GT(status.bytes, 10u * 44);
    EXPECT_TRUE(status.dir.ends_with(kTrimmedFolder));

    // Reverting keeps the copies (and their bytes in the status).
    ASSERT_TRUE(sfx_trim_revert(folder.string()));
    EXPECT_TRUE(load_trim_db().folders.empty());
    EXPECT_EQ(sfx_trim_status().bytes, status.bytes);
}

TEST_F(TrimCommands, FolderErrorsAndNesting) {
    EXPECT_EQ(trim_sfx_folder((home_.path() / "none").string()).error(), "Папка не найдена");
    EXPECT_EQ(trim_sfx_folder("").error(), "Папка не найдена");
    auto parent = dir("lib");
    auto child = dir("lib/sub");
    ASSERT_TRUE(trim_sfx_folder(child.string()));
    ASSERT_TRUE(trim_sfx_folder(parent.string()));
    EXPECT_EQ(load_trim_db().folders, std::vector<PathBytes>{parent.string()});
    ASSERT_TRUE(trim_sfx_folder(child.string()));
    EXPECT_EQ(load_trim_db().folders.size(), 2u);
    {
        std::lock_guard busy(trim_run_lock());
        EXPECT_EQ(trim_sfx_folder(parent.string()).error(), "busy");
    }
}

// A file that is not there and one that is there but no file to read (a
// pipe, a socket, a device) get answers of their own.
TEST_F(TrimCommands, AFileThatIsGoneOrNotARegularFileIsSaidSo) {
    auto folder = dir("lib/Odd");
    const auto odd = cv::testing::make_special_files(folder);
    const struct {
        fs::path path;
        std::string error;
    } cases[] = {
        {folder / "none.wav", "Файл не найден"},
        {odd.fifo, "not a regular file: a named pipe"},
        {odd.socket, "not a regular file: a socket"},
        {odd.device, "not a regular file: a device"},
        {odd.dead_link, "Файл не найден"},
    };
    for (const auto& c : cases) {
        auto r = trim_sfx_file(c.path.string());
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), c.error) << c.path;
    }
    EXPECT_TRUE(load_trim_db().items.empty());
}

TEST_F(TrimCommands, SingleFileOnOffAndReuse) {
    auto folder = dir("lib/Hits");
    auto file = folder / "boom.wav";
    make_sound(file, padded_tone(0.4));
    auto r = trim_sfx_file(file.string());
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->path);
    EXPECT_NEAR(r->lead, 0.5, 0.05);
    const std::string key = sfx_path_key(file.string());
    EXPECT_EQ(load_trim_db().files, std::vector<std::string>{key});

    // Unchanged: the same answer from the stored entry, the copy untouched.
    auto copy_time = fs::last_write_time(*r->path);
    auto again = trim_sfx_file(file.string());
    ASSERT_TRUE(again);
    EXPECT_EQ(json::encode(*again), json::encode(*r));
    EXPECT_EQ(fs::last_write_time(*r->path), copy_time);

    // Inside a trimmed folder: switched off, then back on.
    ASSERT_TRUE(trim_sfx_folder(folder.string()));
    ASSERT_TRUE(sfx_trim_revert_file(file.string()));
    ASSERT_TRUE(sfx_trim_revert_file(file.string()));
    auto db = load_trim_db();
    EXPECT_TRUE(db.files.empty());
    EXPECT_EQ(db.off, std::vector<std::string>{key});
    ASSERT_TRUE(trim_sfx_file(file.string()));
    db = load_trim_db();
    EXPECT_TRUE(db.off.empty());
    EXPECT_TRUE(db.files.empty());

    EXPECT_EQ(trim_sfx_file((folder / "none.wav").string()).error(), "Файл не найден");
    write(folder / "bad.wav", "not a sound");
    EXPECT_EQ(trim_sfx_file((folder / "bad.wav").string()).error(), "не удалось прочитать звук");
}

// A file of the user's at the copy's name stays; the copy takes the next
// free name and the reply names it.
TEST_F(TrimCommands, ACopyNeverReplacesAFileThatIsThere) {
    auto folder = dir("lib/Hits");
    auto file = folder / "boom.wav";
    make_sound(file, padded_tone(0.4));
    const fs::path trimmed = fs::path(export_dir()) / kTrimmedFolder / "Hits";
    write(trimmed / "boom.wav", "the user's own file");
    auto r = trim_sfx_file(file.string());
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->path);
    EXPECT_EQ(fs::path(*r->path), trimmed / "boom (2).wav");
    EXPECT_EQ(read(trimmed / "boom.wav"), "the user's own file");
    EXPECT_EQ(load_trim_db().items.at(sfx_path_key(file.string())).out, r->path);

    // A changed source is cut again into the name it owns.
    make_sound(file, padded_tone(0.6));
    set_mtime(file, 1'700'000'000);
    auto again = trim_sfx_file(file.string());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->path, r->path);
    EXPECT_EQ(read(trimmed / "boom.wav"), "the user's own file");

    // The same in a folder trim.
    auto other = folder / "clap.wav";
    make_sound(other, padded_tone(0.3));
    write(trimmed / "clap.wav", "mine too");
    ASSERT_TRUE(trim_sfx_folder(folder.string()));
    EXPECT_EQ(read(trimmed / "clap.wav"), "mine too");
    EXPECT_EQ(load_trim_db().items.at(sfx_path_key(other.string())).out,
              path_to_string(trimmed / "clap (2).wav"));
}

}  // namespace
}  // namespace cv::sfx
