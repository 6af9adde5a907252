// The section records: loading and its fall-backs, the migration, the
// starter record, the file's layout, saving and the cover pictures.
#include "sfx/metadata.h"

#include "sfx/test_support.h"

namespace cv::sfx {
namespace {

using testing::SfxTest;
namespace fs = std::filesystem;

class MetadataTest : public SfxTest {
  protected:
    fs::path file(const std::string& name) { return state_dir() / name; }
};

TEST_F(MetadataTest, MissingFilesGiveStarterOnlyForSfx) {
    EXPECT_EQ(load_sfx_metadata(Section::sfx), starter_sfx_metadata());
    EXPECT_EQ(load_sfx_metadata(Section::music), SfxMetadata{});
    EXPECT_FALSE(fs::exists(file("sfx_data_v2.json")));
    const auto starter = starter_sfx_metadata();
    ASSERT_EQ(starter.folders.size(), 1u);
    EXPECT_EQ(starter.folders[0].icon, "\u2B50");
    ASSERT_EQ(starter.tags.size(), 2u);
    EXPECT_EQ(starter.tags[1].color, "#4fffa3");
}

TEST_F(MetadataTest, UnreadableSectionFileGivesEmptyRecordEvenWithOldFile) {
    write(file("sfx_tags.json"),
          R"({"categories":[{"name":"A","color":"#fff","icon":""}],"associations":{}})");
    const char* texts[] = {
        "",
        "{",
        "{} x",
        R"({"folders":null})",
        R"({"folders":[],"folders":[]})",
        R"({"folders":[{"name":"A","color":"#fff"}]})",
        R"({"folders":[{"name":"A","color":"#fff","icon":"","cover":null}]})",
        "\xff\xfe{}",
    };
    for (const char* text : texts) {
        write(file("sfx_data_v2.json"), text);
        EXPECT_EQ(load_sfx_metadata(Section::sfx), SfxMetadata{}) << text;
    }
}

TEST_F(MetadataTest, ReadsObjectOrArrayFormAndSkipsUnknownKeys) {
    write(file("music_data.json"),
          R"({"folders":[{"name":"A","color":"#fff","icon":"x","extra":[1],"cover":"a:3"}],
              "kind_hidden":["wind"],"unknown":null,"disk_covers":{"c:\\s":"ic:bolt:#ff0000"}})");
    auto m = load_sfx_metadata(Section::music);
    ASSERT_EQ(m.folders.size(), 1u);
    EXPECT_EQ(m.folders[0].cover, "a:3");
    EXPECT_EQ(m.kind_hidden, std::vector<std::string>{"wind"});
    EXPECT_EQ(m.disk_covers.at("c:\\s"), "ic:bolt:#ff0000");

    write(file("music_data.json"), R"([[], [["T","#000",""]]])");
    m = load_sfx_metadata(Section::music);
    ASSERT_EQ(m.tags.size(), 1u);
    EXPECT_EQ(m.tags[0].name, "T");
}

TEST_F(MetadataTest, MigratesOldCategoriesUntilTheFirstSave) {
    write(file("sfx_tags.json"), R"({"categories":[{"name":"A","color":"#fff","icon":""},
        {"name":"B","color":"#000","icon":""}],"associations":{"k":["A"]}})");
    auto m = load_sfx_metadata(Section::sfx);
    ASSERT_EQ(m.folders.size(), 2u);
    EXPECT_EQ(m.folders[1].name, "B");
    EXPECT_EQ(m.folder_associations.at("k"), std::vector<std::string>{"A"});
    EXPECT_TRUE(m.tags.empty());
    EXPECT_EQ(load_sfx_metadata(Section::sfx), m);
    EXPECT_FALSE(fs::exists(file("sfx_data_v2.json")));

    SfxMetadata changed;
    changed.kind_hidden = {"rain"};
    ASSERT_TRUE(save_sfx_metadata(changed, Section::sfx));
    EXPECT_EQ(load_sfx_metadata(Section::sfx), changed);
    EXPECT_TRUE(fs::exists(file("sfx_tags.json")));

    // An old file missing a key is unreadable: the starter record.
    fs::remove(file("sfx_data_v2.json"));
    write(file("sfx_tags.json"), R"({"categories":[]})");
    EXPECT_EQ(load_sfx_metadata(Section::sfx), starter_sfx_metadata());
}

TEST_F(MetadataTest, SavedTextIsIndentedAndRoundTripsWithNames) {
    SfxMetadata m;
    m.folders.push_back({"Избранное", "#fff", "\u2B50", ""});
    m.tags.push_back({"T", "#000", "", "img:1a.jpg"});
    m.tag_associations["sfx/boom.wav"] = {"T"};
    ASSERT_TRUE(save_sfx_metadata(m, Section::music));
    const std::string text = read(file("music_data.json"));
    EXPECT_TRUE(text.starts_with("{\n  \"folders\": [\n    {\n      \"name\": \"Избранное\",\n"))
        << text;
    EXPECT_EQ(text.find("cover\": \"\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"kind_hidden\": []"), std::string::npos);
    EXPECT_EQ(text.find("names"), std::string::npos);
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(load_sfx_metadata(Section::music), m);

    // The names chosen in the name review survive a save and a load.
    m.names["sfx/boom.wav"] = "Big boom";
    ASSERT_TRUE(save_sfx_metadata(m, Section::music));
    EXPECT_EQ(load_sfx_metadata(Section::music).names.at("sfx/boom.wav"), "Big boom");
    EXPECT_EQ(sfx_metadata_value(m).at("names").at("sfx/boom.wav"), "Big boom");
}

TEST_F(MetadataTest, SaveKeepsAnUnreadableFileAside) {
    write(file("sfx_data_v2.json"), "{\"folders\": [ broken");
    ASSERT_TRUE(save_sfx_metadata(starter_sfx_metadata(), Section::sfx));
    EXPECT_EQ(read(file("sfx_data_v2.json.bad")), "{\"folders\": [ broken");
    EXPECT_EQ(load_sfx_metadata(Section::sfx), starter_sfx_metadata());
    EXPECT_FALSE(fs::exists(file("sfx_data_v2.json.tmp")));
}

TEST_F(MetadataTest, CoverSaveChecksThePicture) {
    struct Case {
        std::string data;
        std::string error;  // empty: saved
    };
    const Case cases[] = {
        {"/9g=", ""},                               // FF D8
        {"/9j/", ""},                               // FF D8 FF
        {"/w==", "Не удалось сохранить картинку"},  // one byte
        {"AAAA", "Не удалось сохранить картинку"},  // not JPEG
        {"/9g", "Invalid input length."},
        {"/9g=\n", "Invalid input length."},
        {"dat:/9g=", "Invalid symbol 58, offset 3."},
        {"/9h=", "Invalid last symbol, offset 2."},
    };
    for (const auto& c : cases) {
        auto r = sfx_cover_save(c.data);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.data << ": " << r.error();
            EXPECT_TRUE(r->ends_with(".jpg"));
            EXPECT_EQ(read(state_dir() / "covers" / *r).substr(0, 2), "\xff\xd8");
        } else {
            ASSERT_FALSE(r) << c.data;
            EXPECT_EQ(r.error(), c.error) << c.data;
        }
    }
    // Saves in quick succession never share a file.
    auto a = sfx_cover_save("/9g=");
    auto b = sfx_cover_save("/9g=");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
}

TEST_F(MetadataTest, CoverDeleteTakesOnlyPictureNames) {
    auto name = sfx_cover_save("/9g=");
    ASSERT_TRUE(name);
    write(state_dir() / "keep.jpg", "x");
    for (const char* bad : {"../keep.jpg", ".jpg", "keep.jpg", "1.png", "a/1.jpg",
                            "123456789012345678901234567890.jpg"}) {
        auto st = sfx_cover_delete(bad);
        ASSERT_FALSE(st) << bad;
        EXPECT_EQ(st.error(), "Неверное имя");
    }
    EXPECT_TRUE(fs::exists(state_dir() / "keep.jpg"));
    EXPECT_TRUE(sfx_cover_delete(*name));
    EXPECT_FALSE(fs::exists(state_dir() / "covers" / *name));
    EXPECT_TRUE(sfx_cover_delete("ABCDEF.jpg"));  // missing: still fine
}

}  // namespace
}  // namespace cv::sfx
