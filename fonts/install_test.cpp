// Installing a family for the user and removing it again.
#include "fonts/install.h"

#include <gtest/gtest.h>

#include <future>

#include "core/files.h"
#include "core/owned_files.h"
#include "fonts/catalog.h"
#include "fonts/fetch.h"
#include "fonts/state.h"
#include "fonts/system_fonts.h"
#include "fonts/test_support.h"
#include "platform/fonts.h"
#include "platform/process.h"

namespace cv::fonts {
namespace {

using testing::error_of;

using testing::FontsWorld;

class InstallTest : public FontsWorld {
  protected:
    void SetUp() override {
        FontsWorld::SetUp();
        sans = testing::dejavu("DejaVuSans.ttf");
        bold = testing::dejavu("DejaVuSans-Bold.ttf");
        mono = testing::dejavu("DejaVuSansMono.ttf");
        host.put_text("/f/DejaVuSans.ttf", sans);
        host.put_text("/f/pack.zip", testing::make_zip({{"ttf/DejaVuSans-Bold.ttf", bold},
                                                        {"ttf/DejaVuSansMono.ttf", mono}}));
    }
    Json direct(const std::string& style, const std::string& path, const std::string& bytes) {
        return Json{{"style", style},   {"weight", 400},        {"italic", false},
                    {"url", url(path)}, {"size", bytes.size()}, {"sha256", sha256_hex(bytes)}};
    }
    Json zipped(const std::string& style, const std::string& member, const std::string& bytes) {
        return Json{{"style", style},
                    {"weight", 700},
                    {"italic", false},
                    {"zip_url", url("/f/pack.zip")},
                    {"zip_path", member},
                    {"size", bytes.size()},
                    {"sha256", sha256_hex(bytes)}};
    }
    Json family() {
        return Json{{"id", "test-sans"},
                    {"name", "DejaVu Sans"},
                    {"files", Json::array({direct("Book", "/f/DejaVuSans.ttf", sans),
                                           zipped("Bold", "ttf/DejaVuSans-Bold.ttf", bold),
                                           zipped("Mono", "ttf/DejaVuSansMono.ttf", mono)})}};
    }
    std::string fc_list() {
        platform::SpawnOptions o;
        o.argv = {"fc-list", ":", "family", "style"};
        auto r = platform::run_process(o, std::chrono::seconds(60));
        return r ? r->out : std::string();
    }
    platform::FontValues values() {
        return platform::read_font_values(fonts_folder() / "font_values.tsv");
    }
    std::string sans, bold, mono;
};

TEST_F(InstallTest, InstallsRecordsAndTellsResolve) {
    std::vector<Json> tasks;
    set_resolve_hooks_for_tests({[] { return true; },
                                 [&](std::string_view task, Json args) -> Result<Json> {
                                     tasks.push_back(Json{{"task", task}, {"args", args}});
                                     return Json{{"n", 3}};
                                 }});
    use_catalog(Json::array({family()}));
    EXPECT_EQ(fc_list().find("DejaVu Sans"), std::string::npos) << "nothing there before";

    auto r = install_font_family("test-sans");
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(
        *r, (Json{{"ok", true}, {"files", 3}, {"resolve_running", false}, {"resolve_live", true}}));

    std::vector<Json> progress;
    for (const auto& e : events())
        if (e.name == "fonts-progress") progress.push_back(e.payload);
    ASSERT_EQ(progress.size(), 5u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(progress[i], (Json{{"id", "test-sans"}, {"done", i}, {"total", 3}}));
    EXPECT_EQ(progress[4], (Json{{"id", "test-sans"}, {"done", 3}, {"total", 3}, {"end", true}}));

    const std::vector<std::string> names = {"DejaVuSans-Book.ttf", "DejaVuSans-Bold.ttf",
                                            "DejaVuSans-Mono.ttf"};
    const std::vector<std::string> bytes = {sans, bold, mono};
    Json record = read_json_file(fonts_folder() / "installed.json")["test-sans"];
    EXPECT_EQ(record["name"], "DejaVu Sans");
    EXPECT_GT(record["at"].get<int64_t>(), 1700000000);
    ASSERT_EQ(record["files"].size(), 3u);
    Json paths = Json::array();
    for (size_t i = 0; i < 3; ++i) {
        const fs::path p = user_fonts() / names[i];
        EXPECT_EQ(read_file(p).value_or(""), bytes[i]) << names[i];
        EXPECT_EQ(record["files"][i]["path"], p.string());
        paths.push_back(p.string());
    }
    EXPECT_EQ(record["files"][0]["reg"], "DejaVu Sans Book (TrueType)");
    EXPECT_EQ(values().size(), 3u);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0], (Json{{"task", "fonts"}, {"args", Json{{"fonts", paths}}}}));
    EXPECT_NE(fc_list().find("DejaVu Sans"), std::string::npos) << "other programs see it";
    auto system = get_system_fonts();
    EXPECT_NE(std::find(system.begin(), system.end(), Json("DejaVu Sans Mono")), system.end())
        << "and so does this process";
    EXPECT_TRUE(scan_fonts_state()["installed"].contains("test-sans"));
}

TEST_F(InstallTest, RefusesWhatItCannotInstall) {
    Json bad_sha = family();
    bad_sha["id"] = "bad-sha";
    bad_sha["files"][1]["sha256"] = std::string(64, 'a');
    Json http = family();
    http["id"] = "http";
    http["files"][0]["url"] = "http://fonts.example/DejaVuSans.ttf";
    use_catalog(Json::array(
        {bad_sha, http, Json{{"id", "signup"}, {"name", "S"}, {"install", false}},
         Json{
             {"id", "null-install"}, {"name", "N"}, {"install", nullptr}, {"files", Json::array()}},
         Json{{"id", "woff"},
              {"name", "W"},
              {"files", Json::array({Json{{"url", url("/a.woff2")}}})}}}));
    struct Case {
        const char* id;
        const char* error;
    } cases[] = {{"bad-sha", "bad_sha"},   {"http", "bad_url"},          {"nope", "no_font"},
                 {"signup", "no_install"}, {"null-install", "no_files"}, {"woff", "bad_url"}};
    for (const auto& c : cases) EXPECT_EQ(error_of(install_font_family(c.id)), c.error) << c.id;
    EXPECT_FALSE(fs::exists(fonts_folder() / "installed.json"));
    EXPECT_TRUE(fs::is_empty(user_fonts())) << "nothing installed";
}

TEST_F(InstallTest, ASecondInstallOfTheSameFamilyIsBusyAndTheFirstLetsGo) {
    cv::testing::FakeFile slow;
    slow.bytes = sans;
    slow.stall_after = 10;
    slow.stall_times = 1;
    host.put("/f/DejaVuSans.ttf", slow);
    use_catalog(Json::array({family()}));
    auto first = std::async(std::launch::async, [] { return install_font_family("test-sans"); });
    while (host.requests_for("/f/DejaVuSans.ttf").empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const size_t before = events().size();
    EXPECT_EQ(error_of(install_font_family("test-sans")), "busy");
    EXPECT_EQ(events().size(), before) << "no events for the refused call";
    host.release_stalls();
    first.get();  // the stalled body ends short: any answer, but it answers
    host.put_text("/f/DejaVuSans.ttf", sans);
    EXPECT_TRUE(install_font_family("test-sans")) << "the id left the busy set";
}

TEST_F(InstallTest, LeavesForeignFilesAndValuesAlone) {
    use_catalog(Json::array({family()}));
    const fs::path foreign = user_fonts() / "DejaVuSans-Book.ttf";
    ASSERT_TRUE(cv::write_file_atomic(foreign, "someone else's font"));
    const fs::path store = fonts_folder() / "font_values.tsv";
    ASSERT_TRUE(platform::set_font_value(store, "DejaVu Sans Bold (TrueType)", "/other/bold.ttf"));

    ASSERT_TRUE(install_font_family("test-sans"));
    EXPECT_EQ(read_file(foreign).value(), "someone else's font");
    EXPECT_EQ(read_file(user_fonts() / "Corvanta-DejaVuSans-Book.ttf").value(), sans);
    Json files = read_json_file(fonts_folder() / "installed.json")["test-sans"]["files"];
    EXPECT_EQ(files[1]["reg"], "DejaVu Sans Bold [2] (TrueType)");
    EXPECT_EQ(values()[0], (std::pair<std::string, std::string>{"DejaVu Sans Bold (TrueType)",
                                                                "/other/bold.ttf"}));

    ASSERT_TRUE(install_font_family("test-sans")) << "a reinstall";
    Json again = read_json_file(fonts_folder() / "installed.json")["test-sans"]["files"];
    EXPECT_EQ(again[0]["path"], (user_fonts() / "Corvanta-DejaVuSans-Book.ttf").string())
        << "found by its content";
    EXPECT_EQ(again.size(), 3u);
    EXPECT_EQ(values().size(), 4u) << "the same values, not new ones";

    ASSERT_TRUE(remove_font_family("test-sans"));
    EXPECT_EQ(read_file(foreign).value(), "someone else's font");
    EXPECT_EQ(values().size(), 1u) << "only the foreign value is left";
}

// The user's own copy of a font the family carries, of the same name and the
// same bytes, is theirs: the install writes its own beside it and the
// removal takes only that one.
TEST_F(InstallTest, TheUsersFileOfTheSameBytesStaysThroughInstallAndRemoval) {
    use_catalog(Json::array({family()}));
    const fs::path users = user_fonts() / "DejaVuSans-Book.ttf";
    ASSERT_TRUE(cv::write_file_atomic(users, sans));
    ASSERT_TRUE(install_font_family("test-sans"));
    EXPECT_EQ(read_file(user_fonts() / "Corvanta-DejaVuSans-Book.ttf").value(), sans);
    ASSERT_TRUE(remove_font_family("test-sans"));
    EXPECT_EQ(read_file(users).value_or(""), sans);
    EXPECT_FALSE(fs::exists(user_fonts() / "Corvanta-DejaVuSans-Book.ttf"));
    EXPECT_FALSE(fs::exists(user_fonts() / "DejaVuSans-Bold.ttf"));
}

// Names differ by letter case only: two files, and the one not on record is
// the user's.
TEST_F(InstallTest, AFileWhoseNameDiffersOnlyInCaseIsNotOurs) {
    use_catalog(Json::array({family()}));
    ASSERT_TRUE(install_font_family("test-sans"));
    const fs::path ours = user_fonts() / "dejavusans-book.ttf";
    const fs::path theirs = user_fonts() / "DejaVuSans-Book.ttf";
    fs::rename(theirs, ours);
    Json installed = read_json_file(fonts_folder() / "installed.json");
    installed["test-sans"]["files"][0]["path"] = ours.string();
    ASSERT_TRUE(cv::write_file_atomic(fonts_folder() / "installed.json", installed.dump()));
    ASSERT_TRUE(cv::write_file_atomic(theirs, "someone else's font"));

    ASSERT_TRUE(install_font_family("test-sans"));
    EXPECT_TRUE(read_file(theirs).value_or("") == "someone else's font");
    ASSERT_TRUE(remove_font_family("test-sans"));
    EXPECT_TRUE(read_file(theirs).value_or("") == "someone else's font");
}

TEST_F(InstallTest, AReinstallKeepsTrackOfFilesItNoLongerWrites) {
    Json fam = family();
    use_catalog(Json::array({fam}));
    ASSERT_TRUE(install_font_family("test-sans"));
    fam["files"].erase(2);  // the catalogue drops the mono file
    use_catalog(Json::array({fam}));
    ASSERT_TRUE(install_font_family("test-sans"));
    Json files = read_json_file(fonts_folder() / "installed.json")["test-sans"]["files"];
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[2]["path"], (user_fonts() / "DejaVuSans-Mono.ttf").string());
    ASSERT_TRUE(remove_font_family("test-sans"));
    EXPECT_TRUE(fs::is_empty(user_fonts())) << "the old file went too";
}

TEST_F(InstallTest, APartialInstallIsRecordedForRemoval) {
    use_catalog(Json::array({family()}));
    // Every name for the second file's temporary file is taken by a folder.
    for (int n = 1; n <= kMaxOwnedTempNames; ++n)
        fs::create_directories(
            user_fonts() /
            ("DejaVuSans-Bold.ttf.cv_tmp" + (n == 1 ? std::string() : std::to_string(n))) /
            "blocks-the-write");
    auto r = install_font_family("test-sans");
    EXPECT_FALSE(r);
    EXPECT_NE(error_of(r).find("(os error "), std::string::npos) << error_of(r);
    Json files = read_json_file(fonts_folder() / "installed.json")["test-sans"]["files"];
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(events().back().payload["end"], true)
        << "the end event follows a failed second phase";
    ASSERT_TRUE(remove_font_family("test-sans"));
    EXPECT_FALSE(fs::exists(user_fonts() / "DejaVuSans-Book.ttf"));
}

TEST_F(InstallTest, RemovalClearsFilesAndRecordsAndKeepsHeldFilesPending) {
    use_catalog(Json::array({family()}));
    ASSERT_TRUE(install_font_family("test-sans"));
    write_json_pretty(fonts_folder() / "installed.json", [&] {
        Json j = read_json_file(fonts_folder() / "installed.json");
        j["other"] = Json{{"files", Json::array()}};
        return j;
    }());
    const fs::path held = user_fonts() / "DejaVuSans-Bold.ttf";
    set_delete_file_for_tests([&](const fs::path& p) {
        if (p == held) return false;
        std::error_code ec;
        return fs::remove(p, ec);
    });
    set_resolve_hooks_for_tests({[] { return true; }, {}});
    auto r = remove_font_family("test-sans");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (Json{{"ok", true}, {"locked", 1}, {"resolve_running", true}}));
    Json stored = read_json_file(fonts_folder() / "installed.json");
    EXPECT_EQ(stored.begin().key(), "other") << "the last entry took the removed one's place";
    EXPECT_EQ(stored["_pending"], Json::array({held.string()}));
    EXPECT_TRUE(values().empty());
    EXPECT_FALSE(fs::exists(user_fonts() / "DejaVuSans-Book.ttf"));
    EXPECT_EQ(error_of(remove_font_family("test-sans")), "not_mine");

    set_delete_file_for_tests({});
    scan_fonts_state();
    EXPECT_FALSE(fs::exists(held));
    EXPECT_FALSE(read_json_file(fonts_folder() / "installed.json").contains("_pending"));
    EXPECT_EQ(error_of(remove_font_family("dejavu-sans")), "not_mine");
}

TEST(FontValueName, JoinsFaceStyleAndKind) {
    struct Case {
        const char *face, *style, *file, *name;
    } cases[] = {{"Droid 1997", "Regular", "a.ttf", "Droid 1997 Regular (TrueType)"},
                 {"Face", "Bold", "A.OTF", "Face Bold (OpenType)"},
                 {"Face", "", "a.ttf", "Face (TrueType)"},
                 {"", "", "a.ttf", " (TrueType)"},
                 {"A   B", "X", "a.ttf", "A  B X (TrueType)"}};
    for (const auto& c : cases) EXPECT_EQ(font_value_name(c.face, c.style, c.file), c.name);
}

}  // namespace
}  // namespace cv::fonts
