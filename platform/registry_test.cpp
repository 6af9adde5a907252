#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/test_fixtures.h"

namespace {

using cv::platform::RegistryValue;
using namespace cv::platform;

struct RegistryTest : ::testing::Test {
    cv::testing::TempDir home;
    cv::testing::ScopedEnv env{{"HOME", home.path().string()},
                               {"XDG_CONFIG_HOME", (home.path() / "cfg").string()}};
};

RegistryValue sz(std::string name, std::string text) {
    return {std::move(name), RegistryValue::Type::sz, std::move(text), 0};
}
RegistryValue dword(std::string name, uint32_t n) {
    return {std::move(name), RegistryValue::Type::dword, {}, n};
}

TEST_F(RegistryTest, ValuesKeepTypesOrderAndAwkwardText) {
    const std::string key = R"(Software\dravell\Corvanta Studio)";
    ASSERT_TRUE(registry_create_key(key));
    ASSERT_TRUE(registry_set(key, sz("", "C:\\dir\nwith line\\")));
    ASSERT_TRUE(registry_set(key, dword("EstimatedSize", 65756)));
    ASSERT_TRUE(registry_set(key, sz("DisplayName", "Corvanta = Studio")));
    // A value written again keeps its place.
    ASSERT_TRUE(registry_set(key, dword("EstimatedSize", 7)));

    auto k = registry_open(R"(software\DRAVELL\corvanta studio)");
    ASSERT_TRUE(k);
    ASSERT_EQ(k->values.size(), 3u);
    EXPECT_EQ(k->values[0].name, "");
    EXPECT_EQ(k->values[0].text, "C:\\dir\nwith line\\");
    EXPECT_EQ(k->values[1].name, "EstimatedSize");
    EXPECT_EQ(k->values[1].type, RegistryValue::Type::dword);
    EXPECT_EQ(k->values[1].number, 7u);
    EXPECT_EQ(registry_get_sz(key, "DisplayName"), "Corvanta = Studio");
    EXPECT_EQ(registry_get_sz(key, "EstimatedSize"), std::nullopt);  // not text
    EXPECT_EQ(cv::testing::read_text(*registry_file_path()).substr(0, 34),
              "[Software\\dravell\\Corvanta Studio]");
}

TEST_F(RegistryTest, DeletingTreesKeysAndValues) {
    ASSERT_TRUE(registry_set(R"(Software\dravell\Corvanta Studio)", sz("", "x")));
    ASSERT_TRUE(registry_set(R"(Software\dravell\Corvanta Studio\Sub)", sz("a", "b")));
    ASSERT_TRUE(registry_set(R"(Software\dravell\Other)", sz("", "keep")));
    ASSERT_TRUE(registry_set(R"(Software\dravellish)", sz("", "keep")));

    ASSERT_TRUE(registry_delete_tree(R"(Software\dravell\Corvanta Studio)"));
    EXPECT_FALSE(registry_open(R"(Software\dravell\Corvanta Studio)"));
    EXPECT_FALSE(registry_open(R"(Software\dravell\Corvanta Studio\Sub)"));
    EXPECT_TRUE(registry_delete_tree("Software\\nothing"));  // missing: fine

    ASSERT_TRUE(registry_create_key(R"(Software\dravell)"));
    EXPECT_FALSE(registry_delete_key(R"(Software\dravell)"));  // Other is below it
    EXPECT_TRUE(registry_open(R"(Software\dravell\Other)"));
    ASSERT_TRUE(registry_delete_tree(R"(Software\dravell\Other)"));
    EXPECT_TRUE(registry_delete_key(R"(Software\dravell)"));
    EXPECT_TRUE(registry_open(R"(Software\dravellish)"));  // a name prefix is not below

    ASSERT_TRUE(registry_set("Run", sz("Corvanta Studio", "x")));
    ASSERT_TRUE(registry_set("Run", sz("Other", "y")));
    ASSERT_TRUE(registry_delete_value("Run", "Corvanta Studio"));
    EXPECT_TRUE(registry_delete_value("Run", "Corvanta Studio"));
    EXPECT_EQ(registry_get_sz("Run", "Other"), "y");
}

// Several values in one write: each as registry_set places it, names that
// cannot be stored left out, and the file left alone (the same inode) when
// it already holds them all.
TEST_F(RegistryTest, ValuesSetTogetherAreOneWriteOrNone) {
    const std::string key = R"(Software\dravell\Corvanta Studio)";
    ASSERT_TRUE(registry_set(key, sz("DisplayVersion", "1.0.39")));
    ASSERT_TRUE(registry_set_values(key, {sz("", "/opt/cs"), sz("bad=name", "x"),
                                          sz("displayversion", "1.0.40"), dword("NoModify", 1)}));
    auto k = registry_open(key);
    ASSERT_TRUE(k);
    ASSERT_EQ(k->values.size(), 3u);
    EXPECT_EQ(k->values[0].name, "displayversion");  // kept its place, took the new spelling
    EXPECT_EQ(k->values[0].text, "1.0.40");
    EXPECT_EQ(k->values[1].text, "/opt/cs");
    EXPECT_EQ(k->values[2].number, 1u);

    struct stat before {};
    ASSERT_EQ(::stat(registry_file_path()->c_str(), &before), 0);
    const std::string text = cv::testing::read_text(*registry_file_path());
    ASSERT_TRUE(registry_set_values(key, {dword("NoModify", 1), sz("", "/opt/cs")}));
    ASSERT_TRUE(registry_set(key, sz("displayversion", "1.0.40")));
    ASSERT_TRUE(registry_create_key(key));
    struct stat after {};
    ASSERT_EQ(::stat(registry_file_path()->c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(cv::testing::read_text(*registry_file_path()), text);

    // A new key, or one value that differs, is written.
    ASSERT_TRUE(registry_set_values("Run", {}));
    EXPECT_TRUE(registry_open("Run"));
    ASSERT_TRUE(registry_set_values(key, {dword("NoModify", 0)}));
    EXPECT_EQ(registry_open(key)->values[2].number, 0u);
    EXPECT_FALSE(registry_set_values("a]\n[b", {sz("", "x")}));
}

TEST_F(RegistryTest, RefusesNamesThatWouldBreakTheFile) {
    EXPECT_FALSE(registry_create_key("a]\n[b"));
    EXPECT_FALSE(registry_set("k", sz("x=y", "1")));
    EXPECT_FALSE(registry_set("k", sz("@", "1")));
    auto all = registry_read_all();
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->empty());
}

}  // namespace
