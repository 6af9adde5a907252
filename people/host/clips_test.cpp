// The presenter's clips against the fake service: the extension and name
// rules, downloads of what is missing, failures that leave a clip out,
// and a second call while the first one downloads.
#include "people/host/clips.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "core/folders.h"
#include "core/log.h"
#include "people/test_support.h"
#include "testing/process_log.h"

namespace cv::people {
namespace {

namespace fs = std::filesystem;

using cv::testing::process_log;

// What the fake service sends for a clip: the container's magic, then text.
std::string clip_body(const std::string& file) {
    const bool mov = file.ends_with(".mov");
    return (mov ? std::string("\0\0\0\x14"
                              "ftyp",
                              8)
                : std::string("\x1A\x45\xDF\xA3", 4)) +
           "clip " + file;
}

class HostClips : public PeopleTest {
  protected:
    fs::path folder() const { return *studio_data_dir() / "host" / "v1"; }
    std::vector<std::string> have_names(const Json& reply) const {
        std::vector<std::string> out;
        for (auto it = reply["have"].begin(); it != reply["have"].end(); ++it)
            out.push_back(it.key());
        return out;
    }
};

TEST(ClipNames, KeepOnlyShortLowerCaseNamesAndTheFirst64) {
    EXPECT_EQ(valid_clip_names({"W1", "w1.webm", "hello", "", "w1", "24", "zzzz", "w1", "é"}),
              (std::vector<std::string>{"w1", "24", "zzzz"}));
    std::vector<std::string> many;
    for (int i = 0; i < 70; ++i) many.push_back(std::to_string(i));
    auto kept = valid_clip_names(many);
    ASSERT_EQ(kept.size(), 64u);
    EXPECT_EQ(kept.back(), "63");
}

TEST_F(HostClips, DownloadWhatIsMissingWithTheChosenExtension) {
    struct Case {
        std::string ext;
        std::string chosen;
    } cases[] = {{"mov", "mov"}, {"MOV", "webm"}, {"mp4", "webm"}, {"", "webm"}};
    for (const auto& c : cases) {
        auto r = host_files({"w1", "W2", "12"}, c.ext);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ((*r)["dir"], folder().string());
        EXPECT_EQ(have_names(*r), (std::vector<std::string>{"w1", "12"})) << c.ext;
        EXPECT_EQ((*r)["have"]["w1"], (folder() / ("w1." + c.chosen)).string());
        EXPECT_EQ(cv::testing::read_text(folder() / ("12." + c.chosen)),
                  clip_body("12." + c.chosen));
    }
    EXPECT_EQ(sent("studio/host/v1/w1.mov"), 1u);
    EXPECT_EQ(sent("studio/host/v1/w1.webm"), 1u);
    EXPECT_TRUE(fake_.requests("studio/host/v1/w1.webm").at(0).query.empty());

    // Everything present: no request at all.
    fake_.clear_requests();
    ASSERT_TRUE(host_files({"w1", "12"}, "webm"));
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(HostClips, AnEmptyClipOnDiskIsFetchedAgain) {
    fs::create_directories(folder());
    cv::testing::write_text(folder() / "w3.webm", "");
    auto r = host_files({"w3"}, "webm");
    ASSERT_TRUE(r);
    EXPECT_EQ(have_names(*r), (std::vector<std::string>{"w3"}));
    EXPECT_EQ(cv::testing::read_text(folder() / "w3.webm"), clip_body("w3.webm"));
}

// An answer that is no clip (an error page with 200, a body shorter than it
// said) is never kept, and one kept by an older version is fetched again.
TEST_F(HostClips, OnlyABodyThatIsAClipIsKept) {
    answer("studio/host/v1/w1.webm", 200, "{}", "video/webm");
    answer("studio/host/v1/w2.mov", 200, "<html>", "video/quicktime");
    answer("studio/host/v1/w3.webm", 200, clip_body("w1.mov"), "video/webm");
    auto r = host_files({"w1", "w3"}, "webm");
    ASSERT_TRUE(r);
    EXPECT_TRUE((*r)["have"].empty());
    EXPECT_FALSE(fs::exists(folder() / "w1.webm"));
    EXPECT_FALSE(fs::exists(folder() / "w3.webm"));
    r = host_files({"w2"}, "mov");
    ASSERT_TRUE(r);
    EXPECT_TRUE((*r)["have"].empty());
    EXPECT_FALSE(fs::exists(folder() / "w2.mov"));
    // A second call asks again.
    fake_.clear_requests();
    fake_.clear_programs();
    cv::testing::write_text(folder() / "w4.webm", "{}");
    r = host_files({"w1", "w4"}, "webm");
    ASSERT_TRUE(r);
    EXPECT_EQ(have_names(*r), (std::vector<std::string>{"w1", "w4"}));
    EXPECT_EQ(cv::testing::read_text(folder() / "w4.webm"), clip_body("w4.webm"));
    EXPECT_EQ(sent("studio/host/v1/w1.webm"), 1u);
    EXPECT_TRUE(looks_like_clip(clip_body("a.mov"), "mov"));
    EXPECT_FALSE(looks_like_clip(clip_body("a.mov"), "webm"));
}

TEST_F(HostClips, FailedDownloadsLeaveTheirClipOutAndAreLogged) {
    answer("studio/host/v1/w4.webm", 404, "no");
    answer("studio/host/v1/w5.webm", 200, std::string(kMaxClipBytes + 1, 'v'), "video/webm");
    answer("studio/host/v1/w6.webm", 200, "", "video/webm");
    const fs::path log_file = process_log();
    auto r = host_files({"w4", "w5", "w6", "w7"}, "webm");
    ASSERT_TRUE(r);
    EXPECT_EQ(have_names(*r), (std::vector<std::string>{"w7"}));
    for (const char* gone : {"w4.webm", "w5.webm", "w6.webm", "w5.webm.part"})
        EXPECT_FALSE(fs::exists(folder() / gone)) << gone;
    auto log = cv::testing::read_text(log_file);
    EXPECT_NE(log.find("ведущий: на диске 1 из 4 роликов"), std::string::npos) << log;
}

TEST_F(HostClips, ASecondCallWhileOneDownloadsAnswersFromDisk) {
    fs::create_directories(folder());
    cv::testing::write_text(folder() / "a2.webm", clip_body("a2.webm"));
    fake_.hold("studio/host/v1/a1.webm");
    auto first = std::async(std::launch::async, [] { return host_files({"a1"}, "webm"); });
    ASSERT_TRUE(fake_.wait_for_requests("studio/host/v1/a1.webm", 1));
    auto second = host_files({"a1", "a2", "a3"}, "webm");
    fake_.release("studio/host/v1/a1.webm");
    ASSERT_TRUE(second);
    EXPECT_EQ(have_names(*second), (std::vector<std::string>{"a2"}));
    EXPECT_EQ(sent("studio/host/v1/a3.webm"), 0u);
    auto r = first.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(have_names(*r), (std::vector<std::string>{"a1"}));
    // The flag is free again: the next call downloads.
    auto third = host_files({"a3"}, "webm");
    ASSERT_TRUE(third);
    EXPECT_EQ(have_names(*third), (std::vector<std::string>{"a3"}));
}

TEST_F(HostClips, AnEmptyRequestMakesTheFolderAndWithoutADataRootAnswersNoDir) {
    auto empty = host_files({}, "webm");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(fs::is_directory(folder()));
    EXPECT_TRUE((*empty)["have"].empty());
    env_.set("LOCALAPPDATA", std::string("/tmp/\xff"));
    env_.set("XDG_DATA_HOME", std::string("/tmp/\xff"));
    auto r = host_files({}, "webm");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no_dir");
}

}  // namespace
}  // namespace cv::people
