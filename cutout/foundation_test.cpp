// The shared look-ups: engine location, model files, the numeric field
// reader and job ids.
#include "cutout/foundation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "cutout/test_support.h"
#include "service/identity.h"

namespace cv::cutout {
namespace {

using test::CutoutFixture;
using test::write_text;

TEST(CutoutIntField, ReadsSignedWholeNumbersOnly) {
    std::vector<std::string> fields = {
        "x", " 1920 ", "+7", "-3", "12a", "", "+", "-", "99999999999999999999", "+-4"};
    std::vector<int64_t> want = {0, 1920, 7, -3, 0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(int_field(fields, i), want[i]) << i;
    EXPECT_EQ(int_field(fields, fields.size()), 0);
}

using CutoutLookups = CutoutFixture;

TEST_F(CutoutLookups, EngineComesFromTheVariablesThenTheHelperThenOurOwn) {
    fs::path helper = data_root / "helper" / "lbhelper" / "lbhelper";
    write_text(helper, "#!/bin/sh\n");
    // Helper without its script: not an engine.
    EXPECT_FALSE(find_cutout_engine());
    write_text(helper.parent_path() / "_internal" / "cutout" / "cutout.py", "");
    auto e = find_cutout_engine();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->program, helper);
    EXPECT_EQ(e->leading, std::vector<std::string>{"cutout"});

    {
        // A missing interpreter is no engine, even with the helper there.
        cv::testing::ScopedEnv env("CV_CUTOUT_PY", (home / "none").string());
        EXPECT_FALSE(find_cutout_engine());
        // An existing interpreter with the default script missing: none either.
        env.set("CV_CUTOUT_PY", "/bin/sh");
        EXPECT_FALSE(find_cutout_engine());
        write_text(home / "s.py", "");
        env.set("CV_CUTOUT_SCRIPT", (home / "s.py").string());
        e = find_cutout_engine();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->program, "/bin/sh");
        EXPECT_EQ(e->leading, std::vector<std::string>{(home / "s.py").string()});
        // Empty: the helper again.
        env.set("CV_CUTOUT_PY", "");
        EXPECT_EQ(find_cutout_engine()->program, helper);
    }
    fs::remove_all(data_root / "helper");
    EXPECT_FALSE(find_cutout_engine());
    own_engine();
    e = find_cutout_engine();
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->builtin);
    EXPECT_TRUE(e->leading.empty());
}

TEST_F(CutoutLookups, UpscaleModelBesideTheScriptOrInInternal) {
    write_text(home / "dev" / "cutout.py", "");
    write_text(home / "dev" / kUpscaleModelName, "m");
    write_text(home / "bin" / "_internal" / "cutout" / kUpscaleModelName, "m");
    struct Case {
        Engine engine;
        std::optional<fs::path> want;
    } cases[] = {
        {{"/usr/bin/python3", {(home / "dev" / "cutout.py").string()}},
         home / "dev" / kUpscaleModelName},
        // Upper-case .PY is no script: looked for beside the program.
        {{home / "bin" / "python", {(home / "dev" / "cutout.PY").string()}},
         home / "bin" / "_internal" / "cutout" / kUpscaleModelName},
        {{home / "bin" / "lbhelper", {"cutout"}},
         home / "bin" / "_internal" / "cutout" / kUpscaleModelName},
        {{home / "other" / "lbhelper", {"cutout"}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(upscale_model_path(c.engine), c.want) << c.engine.program;
    // A folder of the model's name is no model.
    fs::create_directories(home / "other" / "_internal" / "cutout" / kUpscaleModelName);
    EXPECT_FALSE(upscale_model_path({home / "other" / "lbhelper", {"cutout"}}));
}

TEST_F(CutoutLookups, ModelCountsOnlyAsARegularFile) {
    EXPECT_FALSE(cutout_model_path());
    fs::path model = data_root / "models" / kModelName;
    fs::create_directories(model);
    EXPECT_FALSE(cutout_model_path());
    fs::remove(model);
    write_text(home / "elsewhere.onnx", "x");
    fs::create_symlink(home / "elsewhere.onnx", model);
    EXPECT_FALSE(cutout_model_path());
    fs::remove(model);
    install_model();
    EXPECT_EQ(cutout_model_path(), model);
}

TEST_F(CutoutLookups, JobIdFollowsPathSizeAndTime) {
    fs::path pic = home / "a.png";
    write_text(pic, "12345");
    struct utimbuf t {
        1700000000, 1700000000
    };
    ::utime(pic.c_str(), &t);
    std::string id = cutout_job_id(pic.string());
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(cutout_job_id(pic.string()), id);
    // SHA-256 of "<path>|5|1700000000000", first 8 bytes.
    EXPECT_EQ(id, service::sha256_hex(pic.string() + "|5|1700000000000").substr(0, 16));
    t.modtime = 1700000001;
    ::utime(pic.c_str(), &t);
    EXPECT_NE(cutout_job_id(pic.string()), id);
    // Missing files hash with size and time 0, and the path text counts as given.
    EXPECT_NE(cutout_job_id((home / "." / "a.png").string()), cutout_job_id(pic.string()));
}

TEST_F(CutoutLookups, JsonPathExistsOnlyForTextsNamingFiles) {
    write_text(home / "f.png", "x");
    Json v = Json::object();
    v["file"] = (home / "f.png").string();
    v["dir"] = home.string();
    v["num"] = 3;
    v["gone"] = (home / "none").string();
    for (const char* k : {"dir", "num", "gone", "missing"})
        EXPECT_FALSE(json_path_exists(v, k)) << k;
    EXPECT_TRUE(json_path_exists(v, "file"));
    EXPECT_FALSE(json_path_exists(Json::array(), "file"));
}

}  // namespace
}  // namespace cv::cutout
