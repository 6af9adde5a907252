// Python package extraction, the member-name rule, modules.txt and the
// progress throttle.
#include "modules/extract.h"

#include <gtest/gtest.h>

#include <fstream>

#include "modules/locations.h"
#include "modules/placement.h"
#include "modules/state.h"
#include "modules/test_support.h"

namespace cv::modules::test {
namespace {

TEST(EnclosedMemberPath, RefusesNamesThatLeaveTheFolder) {
    struct Case {
        const char* name;
        const char* path;  // nullptr: refused
    };
    const Case cases[] = {
        {"a/b.py", "a/b.py"},   {"a\\b.py", "a/b.py"}, {"./a/./b", "a/b"}, {"a/../b", "a/../b"},
        {"/abs", nullptr},      {"\\abs", nullptr},    {"C:/x", nullptr},  {"../x", nullptr},
        {"a/../../x", nullptr}, {"", nullptr},
    };
    for (const auto& c : cases) {
        auto p = enclosed_member_path(c.name);
        if (!c.path) {
            EXPECT_FALSE(p) << c.name;
        } else {
            ASSERT_TRUE(p) << c.name;
            EXPECT_EQ(p->generic_string(), c.path);
        }
    }
}

class Extraction : public ModulesFixture {
  protected:
    fs::path archive(const std::string& bytes) {
        fs::path p = home / "pkg.zip";
        write_text(p, bytes);
        return p;
    }
};

TEST_F(Extraction, WheelSchemesLandWhereAPythonPrefixExpectsThem) {
    const std::string wheel = make_zip({
        {"pkg/__init__.py", "pkg"},
        {"pkg-1.0.data/purelib/pure.py", "pure"},
        {"pkg-1.0.data/platlib/plat.so", "plat", false, 0100755},
        {"pkg-1.0.data/data/share/doc.txt", "doc"},
        {"pkg-1.0.data/scripts/tool", "script"},
        {"pkg-1.0.data/headers/h.h", "header"},
        {"pkg-1.0.data/purelib/../../escape.py", "escape"},
        {"/abs.py", "abs"},
        {"../climb.py", "climb"},
        {"folder\\", ""},
        {"after/unsafe.py", "still unpacked"},
    });
    ModuleFileEntry e{"gen_fast",
                      "musicgen/py/Lib/site-packages/pkg.whl.ok",
                      "",
                      wheel.size(),
                      sha256_of(wheel),
                      false,
                      true};
    ASSERT_TRUE(install_python_embed(data_root, e, archive(wheel)));
    const fs::path py = data_root / "musicgen/py";
    const fs::path site = py / "Lib/site-packages";
    EXPECT_EQ(read_text(site / "pkg/__init__.py"), "pkg");
    EXPECT_EQ(read_text(site / "pure.py"), "pure");
    EXPECT_EQ(read_text(site / "plat.so"), "plat");
    EXPECT_TRUE(fs::status(site / "plat.so").permissions() != fs::perms::none &&
                (fs::status(site / "plat.so").permissions() & fs::perms::owner_exec) !=
                    fs::perms::none);
    EXPECT_EQ(read_text(py / "share/doc.txt"), "doc");
    EXPECT_TRUE(fs::is_directory(site / "folder"));
    EXPECT_EQ(read_text(site / "after/unsafe.py"), "still unpacked");
    for (auto absent : {site / "tool", site / "h.h", site / "escape.py", py / "escape.py",
                        site / "abs.py", fs::path("/abs.py"), site.parent_path() / "climb.py"})
        EXPECT_FALSE(fs::exists(absent)) << absent;
    EXPECT_EQ(read_text(site / "pkg.whl.ok"), e.sha256);

    // The same data entry in an archive without a Python root is skipped.
    ModuleFileEntry code{
        "gen_fast", "musicgen/ace/code.zip.ok", "", wheel.size(), sha256_of(wheel), false, true};
    ASSERT_TRUE(install_python_embed(data_root, code, archive(wheel)));
    EXPECT_FALSE(fs::exists(data_root / "musicgen/share"));
}

TEST_F(Extraction, BadArchivesAndMissingFiles) {
    ModuleFileEntry e{"gen_fast", "musicgen/py/python-embed.ok", "", 1, std::string(64, 'c'), false,
                      true};
    EXPECT_EQ(install_python_embed(data_root, e, home / "absent.zip").error(), "disk");
    EXPECT_EQ(install_python_embed(data_root, e, archive("not a zip at all")).error(), "sha");

    std::string zip = make_zip({{"first.txt", "fine", true}, {"second.txt", "DAMAGED", true}});
    zip[zip.find("DAMAGED")] = 'X';  // the stored checksum no longer matches
    write_text(data_root / "musicgen/py/python-embed.ok", e.sha256);
    EXPECT_EQ(install_python_embed(data_root, e, archive(zip)).error(), "sha");
    // What the failed unpacking wrote went with it.
    EXPECT_FALSE(fs::exists(data_root / "musicgen/py/first.txt"));
    EXPECT_FALSE(fs::exists(data_root / "musicgen/py/python-embed.ok"));
}

TEST_F(Extraction, HostileArchivesFailWholeAndLeaveNothingBehind) {
    struct Case {
        const char* what;
        std::vector<ZipMember> members;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"a member through a link member",
         {{"pkg/", ""}, {"pkg/link", "/etc", false, 0120777}, {"pkg/link/passwd", "owned"}},
         "sha"},
        {"a link member alone", {{"first.txt", "fine"}, {"lnk", "../../x", false, 0120777}}, "sha"},
        {"a zip bomb", {{"first.txt", "fine"}, {"zeros.bin", std::string(32u << 20, '\0')}}, "sha"},
    };
    const fs::path out = home / "out";
    auto map = [&](const fs::path& member, bool) -> std::optional<fs::path> {
        return out / member;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = unpack_zip(archive(make_zip(c.members)), map, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists("/etc/passwd/owned"));
    }
    // A folder that was there before stays, with what it held.
    write_text(out / "old.txt", "old");
    EXPECT_FALSE(unpack_zip(archive(make_zip(cases[0].members)), map, {}));
    EXPECT_EQ(read_text(out / "old.txt"), "old");
    EXPECT_FALSE(fs::exists(out / "pkg"));
}

TEST_F(Extraction, HelperArchiveWithoutItsTopFolderIsRefused) {
    const std::string zip = make_zip({{"other/x.txt", "x"}});
    fs::path part = data_root / "dl" / "p.part";
    write_text(part, zip);
    write_text(data_root / "helper" / "keep.txt", "old");
    ModuleFileEntry e{"engine", "helper", "", zip.size(), sha256_of(zip), true};
    EXPECT_EQ(unpack_module_archive(data_root, e, part).error(), "sha");
    EXPECT_FALSE(fs::exists(data_root / "dl" / "x_helper"));
    EXPECT_EQ(read_text(data_root / "helper" / "keep.txt"), "old");
}

class StateFiles : public ModulesFixture {};

TEST_F(StateFiles, ModulesTxtReadsLooselyAndWritesSorted) {
    write_text(data_root / "modules.txt",
               "models/clap.json\tabc  \r\r\nno tab line\nhelper\tone\nhelper\ttwo\n");
    auto record = read_modules_txt(data_root);
    EXPECT_EQ(record.size(), 2u);
    EXPECT_EQ(record["models/clap.json"], "abc");
    EXPECT_EQ(record["helper"], "two");
    record["models/clap_tok/vocab.json"] = "v";
    ASSERT_TRUE(write_modules_txt(data_root, record));
    EXPECT_EQ(read_text(data_root / "modules.txt"),
              "helper\ttwo\nmodels/clap.json\tabc\nmodels/clap_tok/vocab.json\tv\n");
}

TEST_F(StateFiles, FreshStateHasTheBaseRowsAndPartialsCountUpToTheirSize) {
    write_text(pause_marker(data_root, "rhythm"), "1");
    auto list = read_modules_list(data_root, "https://s/");
    const auto& first_rhythm = *std::find_if(list.entries.begin(), list.entries.end(),
                                             [](const auto& e) { return e.group == "rhythm"; });
    write_text(module_part_path(data_root, first_rhythm), "");
    fs::resize_file(module_part_path(data_root, first_rhythm), first_rhythm.size + 99);
    Json s = modules_state_snapshot();
    std::vector<std::string> ids, statuses;
    for (const auto& r : s["mods"]) {
        ids.push_back(r["id"]);
        statuses.push_back(r["status"]);
    }
    // No list for this system names a generation tier yet: none is offered.
    EXPECT_EQ(ids, (std::vector<std::string>{"engine", "sound", "rhythm"}));
    EXPECT_EQ(statuses, (std::vector<std::string>{"need", "need", "pause"}));
    EXPECT_EQ(s["gen_off"], "no_list");
    EXPECT_EQ(s["mods"][2]["done"], first_rhythm.size);
    EXPECT_EQ(s["net"], "");
    EXPECT_FALSE(s["running"].get<bool>());
}

TEST_F(StateFiles, UnforcedEventsAreThrottledForcedOnesAreNot) {
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    set_progress_clock([&] { return now; });
    emit_modules_progress(false);
    now += std::chrono::milliseconds(150);
    emit_modules_progress(false);
    EXPECT_EQ(events("modules-progress").size(), 1u);
    emit_modules_progress(true);
    EXPECT_EQ(events("modules-progress").size(), 2u);
    now += std::chrono::milliseconds(200);
    emit_modules_progress(false);
    EXPECT_EQ(events("modules-progress").size(), 3u);
    set_progress_clock({});
}

}  // namespace
}  // namespace cv::modules::test
