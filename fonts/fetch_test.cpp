// Font file fetching: addresses, bounds, archives, digests, names and writes.
#include "fonts/fetch.h"

#include <gtest/gtest.h>
#include <zip.h>

#include "core/files.h"
#include "fonts/test_support.h"

namespace cv::fonts {
namespace {

using testing::error_of;

using cv::testing::FakeFile;
using testing::FontsWorld;
using testing::make_zip;

class FetchTest : public FontsWorld {};

TEST_F(FetchTest, DownloadsAreHttpsAndBoundedBothWays) {
    host.put_text("/63", std::string(63, 'x'));
    host.put_text("/64", std::string(64, 'x'));
    host.put_text("/1001", std::string(1001, 'x'));
    host.put_text("/1000", std::string(1000, 'x'));
    host.put_text("/gone", std::string(100, 'x'), 404);
    struct Case {
        std::string url;
        std::string error;  // empty: accepted
    } cases[] = {
        {"http://fonts.example/a.ttf", "bad_url"},
        {"HTTPS://fonts.example/a.ttf", "bad_url"},
        {"ftp://fonts.example/a.ttf", "bad_url"},
        {url("/63"), "bad_file"},
        {url("/64"), ""},
        {url("/1000"), ""},
        {url("/1001"), "bad_file"},
        {url("/gone"), "http_404"},
        {"http://127.0.0.1:1/nothing-listens", "net"},
    };
    for (const auto& c : cases) {
        auto r = download_limited(c.url, 1000);
        if (c.error.empty())
            EXPECT_TRUE(r) << c.url << ": " << error_of(r);
        else
            EXPECT_EQ(error_of(r), c.error) << c.url;
    }
}

TEST_F(FetchTest, ABodyPastTheLimitIsCutOffWhileReading) {
    FakeFile big;
    big.bytes = std::string(8 << 20, 'x');
    big.throttle_chunk = 64 << 10;
    host.put("/big", big);
    auto r = download_limited(url("/big"), 100 << 10);
    EXPECT_EQ(error_of(r), "bad_file");
}

TEST_F(FetchTest, DirectFilesAreCheckedAgainstTheirDigest) {
    const std::string font = testing::dejavu("DejaVuSans.ttf");
    host.put_text("/a.ttf", font);
    const std::string sha = sha256_hex(font);
    std::string upper = sha;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        std::string sha;
        bool ok;
    } cases[] = {{sha, true},
                 {upper, true},
                 {"", true},
                 {sha.substr(0, 63), false},
                 {std::string(64, '0'), false}};
    for (const auto& c : cases) {
        auto r = fetch_font_file(Json{{"url", url("/a.ttf")}, {"sha256", c.sha}});
        if (c.ok) {
            ASSERT_TRUE(r) << c.sha;
            EXPECT_EQ(*r, font);
        } else {
            EXPECT_EQ(error_of(r), "bad_sha") << c.sha;
        }
    }
    auto both = fetch_font_file(
        Json{{"url", url("/a.ttf")}, {"zip_url", url("/none.zip")}, {"zip_path", "x.ttf"}});
    EXPECT_TRUE(both) << "the url wins";
    EXPECT_TRUE(host.requests_for("/none.zip").empty());
    EXPECT_EQ(error_of(fetch_font_file(Json{{"zip_url", url("/none.zip")}})), "bad_url");
    EXPECT_TRUE(host.requests_for("/none.zip").empty());
}

// A 200 whose body is no font (or no archive) is refused, and nothing of
// it is kept as the archive's copy.
TEST_F(FetchTest, ABodyThatIsNoFontOrArchiveIsRefused) {
    const std::string reply = "{\"error\":\"not found\"}" + std::string(100, ' ');
    host.put_text("/a.ttf", reply);
    host.put_text("/p.zip", reply);
    host.put_text("/q.zip", make_zip({{"a.ttf", reply}}));
    EXPECT_EQ(error_of(fetch_font_file(Json{{"url", url("/a.ttf")}})), "bad_file");
    EXPECT_EQ(error_of(fetch_font_file(Json{{"zip_url", url("/p.zip")}, {"zip_path", "a.ttf"}})),
              "bad_file");
    EXPECT_FALSE(fs::exists(archive_copy_path(url("/p.zip")).value()));
    EXPECT_EQ(error_of(fetch_font_file(Json{{"zip_url", url("/q.zip")}, {"zip_path", "a.ttf"}})),
              "bad_file");
}

TEST_F(FetchTest, ArchivesAreKeptAndServeTheirOtherFiles) {
    const std::string a = testing::dejavu("DejaVuSans.ttf");
    const std::string b = testing::dejavu("DejaVuSans-Bold.ttf");
    host.put_text("/pack.zip",
                  make_zip({{"fonts/a.TTF", a}, {"fonts/B.ttf", b}, {"/fonts/c.ttf", a}}));
    auto rec = [&](const std::string& path, const std::string& sha) {
        return Json{{"zip_url", url("/pack.zip")}, {"zip_path", path}, {"sha256", sha}};
    };
    auto first = fetch_font_file(rec("\\fonts\\A.ttf", sha256_hex(a)));
    ASSERT_TRUE(first) << error_of(first);
    EXPECT_EQ(*first, a) << "backslashes and letter case";
    auto second = fetch_font_file(rec("fonts/B.ttf", sha256_hex(b)));
    ASSERT_TRUE(second);
    EXPECT_EQ(host.requests_for("/pack.zip").size(), 1u) << "the archive copy serves the second";
    auto copy = archive_copy_path(url("/pack.zip"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->filename().string().size(), 28u);
    EXPECT_TRUE(fs::exists(*copy));
    EXPECT_EQ(error_of(fetch_font_file(rec("/fonts/C.ttf", ""))), "no_in_zip")
        << "stored leading slashes are not removed";
    EXPECT_EQ(error_of(fetch_font_file(rec("fonts/missing.ttf", ""))), "no_in_zip");
}

TEST_F(FetchTest, ABadArchiveCopyIsFetchedAgainNotTrustedForEver) {
    const std::string a = testing::dejavu("DejaVuSans.ttf");
    host.put_text("/p.zip", make_zip({{"a.ttf", a}}));
    auto copy = archive_copy_path(url("/p.zip")).value();
    fs::create_directories(copy.parent_path());
    struct Case {
        const char* what;
        std::string copy_bytes;
    } cases[] = {
        {"not an archive", std::string(500, 'z')},
        {"an older archive whose file fails its digest",
         make_zip({{"a.ttf", std::string(900, 'q')}})},
    };
    size_t expected_requests = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(cv::write_file_atomic(copy, c.copy_bytes));
        auto r = fetch_font_file(
            Json{{"zip_url", url("/p.zip")}, {"zip_path", "a.ttf"}, {"sha256", sha256_hex(a)}});
        ASSERT_TRUE(r) << c.what << ": " << error_of(r);
        EXPECT_EQ(*r, a) << c.what;
        EXPECT_EQ(host.requests_for("/p.zip").size(), ++expected_requests) << c.what;
        EXPECT_TRUE(extract_zip_entry(read_file(copy).value(), "a.ttf")) << "copy replaced";
    }
}

TEST(ExtractZipEntry, RefusesDamagedOversizedAndEncryptedMembers) {
    EXPECT_EQ(error_of(extract_zip_entry(std::string(100, 'x'), "a.ttf")), "bad_zip");
    const std::string huge((size_t(40) << 20) + 1, '\0');
    EXPECT_EQ(error_of(extract_zip_entry(make_zip({{"big.ttf", huge}}), "big.ttf")), "bad_file");
    const std::string exact(size_t(40) << 20, '\0');
    EXPECT_TRUE(extract_zip_entry(make_zip({{"ok.ttf", exact}}), "ok.ttf"));

    cv::testing::TempDir dir;
    const fs::path path = dir / "enc.zip";
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    const std::string body(1000, 'a');
    zip_int64_t i = zip_file_add(z, "e.ttf", zip_source_buffer(z, body.data(), body.size(), 0), 0);
    if (zip_file_set_encryption(z, static_cast<zip_uint64_t>(i), ZIP_EM_AES_256, "pw") != 0) {
        zip_discard(z);
        GTEST_SKIP() << "this libzip cannot encrypt";
    }
    zip_close(z);
    EXPECT_EQ(error_of(extract_zip_entry(read_file(path).value(), "e.ttf")), "no_in_zip");
}

TEST(FontFileName, KeepsSafeCharactersAndTheFontExtension) {
    const std::string sixty(60, 'a');
    struct Case {
        std::string family, style, address;
        std::optional<std::string> name;
    } cases[] = {
        {"Open Sans", "SemiBold Italic", "https://h/f/OpenSans.TTF?raw=1",
         "OpenSans-SemiBoldItalic.ttf"},
        {"Open Sans", "Regular", "https://h/f/x.otf#frag", "OpenSans-Regular.otf"},
        {"Open Sans", "", "https://h/a.ttf", "OpenSans.ttf"},
        {"Open Sans", "Regular", "https://h/a.woff2", std::nullopt},
        {"Шрифт", "Bold", "https://h/a.ttf",
         "CorvantaFont" + sha256_hex("https://h/a.ttf").substr(0, 8) + "-Bold.ttf"},
        {sixty + "bbb", "", "https://h/a.ttf", sixty + ".ttf"},
        {sixty, sixty, "https://h/a.ttf", std::nullopt},  // 125 characters
        {"Mono", "Bold", "fonts/Mono-Bold.ttf", "Mono-Bold.ttf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(font_file_name(c.family, c.style, c.address), c.name) << c.address;
}

TEST(WriteFileAtomic, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    cv::testing::TempDir dir;
    const fs::path target = dir / "OpenSans-Regular.ttf";
    ASSERT_TRUE(cv::write_file_atomic(target, "old"));
    ASSERT_TRUE(write_file_atomic(target, "new"));
    EXPECT_EQ(read_file(target).value(), "new");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);
    auto missing = write_file_atomic(dir / "no" / "a.ttf", "x");
    EXPECT_FALSE(missing);
    EXPECT_NE(missing.error().find("(os error "), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "no"));
}

}  // namespace
}  // namespace cv::fonts
