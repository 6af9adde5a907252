// The footage state's build from its two files, the settings file's form,
// the index writer and the start-up clean-up of the preview cache.
#include "footage/state.h"

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/folders.h"
#include "footage/media.h"
#include "footage/test_support.h"

namespace cv::footage {
namespace {

using testing::write_bytes;

class FootageState : public testing::FootageTest {
  protected:
    Conf conf() {
        return with_footage([](FootageStore& s) { return s.conf; });
    }
    size_t item_count() {
        return with_footage([](FootageStore& s) { return s.items.size(); });
    }
};

TEST_F(FootageState, NoFilesGiveDefaultsAndWriteNothing) {
    Conf c = conf();
    EXPECT_TRUE(c.sources.empty());
    EXPECT_TRUE(c.data.is_null());
    EXPECT_EQ(c.cache_limit, 5368709120u);
    EXPECT_FALSE(c.all);
    EXPECT_EQ(item_count(), 0u);
    EXPECT_FALSE(fs::exists(state_dir() / "footage.json"));
    for (auto sub : kCacheFolders) EXPECT_TRUE(fs::is_directory(cache_dir() / sub)) << sub;
}

TEST_F(FootageState, UnreadableSettingsGiveDefaultsAndAreKeptAside) {
    struct Case {
        const char* text;
        bool readable;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"all":"yes","sources":["/a"]})", false},
             {R"({"all":true,"all":false})", false},
             {R"({"cache_limit":-1})", false},
             {R"({"cache_limit":1.5})", false},
             {R"({"stock_route":null})", false},
             {R"({"sources":["/a"]} x)", false},
             {"\xEF\xBB\xBF{}", false},
             {R"({"sources":["/a/"],"x":1})", true},
         }) {
        fs::remove_all(state_dir());
        write_bytes(state_dir() / "footage.json", c.text);
        rebuild();
        Conf got = conf();
        EXPECT_EQ(got.sources.empty(), !c.readable) << c.text;
        if (c.readable) {
            EXPECT_EQ(got.sources[0], "/a");
        }
        EXPECT_EQ(read_file(state_dir() / "footage.json").value(), c.text)
            << "untouched until a save";
        with_footage([](FootageStore& s) { save_footage_conf(s); });
        // The user's file survives the first save beside it.
        EXPECT_EQ(fs::exists(state_dir() / "footage.json.bad"), !c.readable) << c.text;
        if (!c.readable) {
            EXPECT_EQ(read_file(state_dir() / "footage.json.bad").value(), c.text);
        }
    }
}

TEST_F(FootageState, CleansWhatItReads) {
    fs::path a = dir("A"), b = dir("B");
    Json conf_file = Json::object();
    conf_file["sources"] = Json::array({a.string() + "/", "  " + b.string() + " "});
    conf_file["cache_limit"] = 0;
    conf_file["exclude"] = Json::object();
    conf_file["exclude"][path_key(a.string())] = Json::array({"x"});
    conf_file["exclude"]["\\gone"] = Json::array({"y"});
    write_bytes(state_dir() / "footage.json", json::dump(conf_file));
    auto item = [](const std::string& id, const std::string& source) {
        FootItem i;
        i.id = id;
        i.source = source;
        return json::dump(footage_item_to_json(i));
    };
    write_bytes(state_dir() / "footage_index.json",
                "{\"items\":[" + item("1", a.string()) + "," + item("2", "/gone") + "," +
                    item("3", "inbox") + "," + item("1", b.string()) + R"(,{"id":"4","source":")" +
                    a.string() + R"(","size":"big"}],)" + R"("used":{"1":5,"2":6,"9":7}})");
    rebuild();
    Conf c = conf();
    EXPECT_EQ(c.sources, (std::vector<std::string>{a.string(), b.string()}));
    EXPECT_EQ(c.cache_limit, kDefaultCacheLimit);
    EXPECT_EQ(c.exclude.size(), 1u);
    with_footage([&](FootageStore& s) {
        ASSERT_EQ(s.items.size(), 2u);  // "2" has no source, "4" is unreadable alone
        EXPECT_EQ(s.items.at("1").source, b.string()) << "the later duplicate wins";
        EXPECT_TRUE(s.items.contains("3"));
        EXPECT_EQ(s.used, (std::map<std::string, uint64_t>{{"1", 5}}));
        EXPECT_FALSE(s.index_dirty);
    });
}

TEST_F(FootageState, SettingsAreWrittenPrettyAndInOrder) {
    Conf c;
    c.sources = {"/F"};
    c.exclude["\\f"] = {"/F/x"};
    EXPECT_EQ(conf_to_json(c), R"({
  "sources": [
    "/F"
  ],
  "data": null,
  "cache_limit": 5368709120,
  "all": false,
  "stock_route": "",
  "exclude": {
    "\\f": [
      "/F/x"
    ]
  },
  "inbox": {
    "clip_off": false,
    "dirs": [],
    "orders": {},
    "picked": [],
    "off": [],
    "hidden": []
  }
})");
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& n : std::vector<Case>{{" /F/ ", "/F"},
                                           {"/F//", "/F"},
                                           {"/", "/"},
                                           {"//", "/"},
                                           {"\t", ""},
                                           {"/A/b", "/A/b"}})
        EXPECT_EQ(normalize_source_path(n.in), n.out) << n.in;
}

TEST_F(FootageState, IndexReadsBackByteForByte) {
    fs::path src = dir("Клипы");
    write_bytes(state_dir() / "footage.json", R"({"sources":[")" + src.string() + R"("]})");
    rebuild();
    with_footage([&](FootageStore& s) {
        FootItem a =
            make_footage_item(src.string(), src.string(), (src / "Ночь.mov").string(), 10, 20);
        a.fps = 29.97;
        a.scrub = Scrub{"/c/s.jpg", 10, 5, 160, 90, 12.5};
        s.items[a.id] = a;
        FootItem b = make_footage_item(src.string(), src.string(), (src / "b.png").string(), 1, 2);
        s.items[b.id] = b;
        touch_footage_item(s, a.id);
    });
    ASSERT_TRUE(footage_index_write_once());
    EXPECT_FALSE(footage_index_write_once()) << "nothing changed since";
    auto first = read_file(state_dir() / "footage_index.json").value();
    EXPECT_NE(first.find("Ночь"), std::string::npos);
    rebuild();
    with_footage([](FootageStore& s) { s.index_dirty = true; });
    ASSERT_TRUE(footage_index_write_once());
    EXPECT_EQ(read_file(state_dir() / "footage_index.json").value(), first);

    // A use of what is no item (a stock clip) is written as well.
    with_footage([](FootageStore& s) { touch_footage_item(s, "stock-1"); });
    ASSERT_TRUE(footage_index_write_once());
    EXPECT_NE(read_file(state_dir() / "footage_index.json").value().find(R"("stock-1":)"),
              std::string::npos);
}

TEST_F(FootageState, FailedIndexWriteIsRetriedAndLoggedOnce) {
    with_footage([](FootageStore& s) { s.index_dirty = true; });
    // A folder where the index file should be: every write fails.
    fs::create_directories(state_dir() / "footage_index.json" / "x");
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(footage_index_write_once());
    EXPECT_FALSE(footage_index_write_once());
    std::string out = ::testing::internal::GetCapturedStdout();
    size_t first = out.find("footage: индекс не записан: ");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("footage: индекс не записан: ", first + 1), std::string::npos) << out;
    EXPECT_TRUE(with_footage([](FootageStore& s) { return s.index_dirty; }));
    fs::remove_all(state_dir() / "footage_index.json");
    EXPECT_TRUE(footage_index_write_once());
    EXPECT_EQ(read_file(state_dir() / "footage_index.json").value(), R"({"items":[],"used":{}})");
}

TEST_F(FootageState, StartUpDropsPreviewsOfUnknownItems) {
    fs::path src = dir("S");
    write_bytes(state_dir() / "footage.json", R"({"sources":[")" + src.string() + R"("]})");
    FootItem item;
    item.id = "0123456789abcdef";
    item.source = src.string();
    write_bytes(state_dir() / "footage_index.json",
                "{\"items\":[" + json::dump(footage_item_to_json(item)) + "]}");
    rebuild();
    write_bytes(cache_dir() / "posters/0123456789abcdef.webp", "12345");
    write_bytes(cache_dir() / "scrub/0123456789abcdef_s.jpg", "123");
    write_bytes(cache_dir() / "posters/ffffffffffffffff.webp", "1");
    write_bytes(cache_dir() / "loop/_odd.webp", "1");
    fs::create_directories(cache_dir() / "posters/sub");
    footage_startup_worker({});
    EXPECT_TRUE(fs::exists(cache_dir() / "posters/0123456789abcdef.webp"));
    EXPECT_TRUE(fs::exists(cache_dir() / "scrub/0123456789abcdef_s.jpg"));
    EXPECT_FALSE(fs::exists(cache_dir() / "posters/ffffffffffffffff.webp"));
    EXPECT_FALSE(fs::exists(cache_dir() / "loop/_odd.webp"));
    EXPECT_TRUE(fs::exists(cache_dir() / "posters/sub"));
    EXPECT_EQ(with_footage([](FootageStore& s) { return s.cache_bytes; }), 8u);
}

TEST_F(FootageState, UnreadableIndexKeepsThePreviewCache) {
    write_bytes(state_dir() / "footage_index.json", "{\"items\":[");
    rebuild();
    write_bytes(cache_dir() / "posters/0123456789abcdef.webp", "12345");
    footage_startup_worker({});
    EXPECT_TRUE(fs::exists(cache_dir() / "posters/0123456789abcdef.webp"));
    EXPECT_EQ(with_footage([](FootageStore& s) { return s.cache_bytes; }), 5u);
    with_footage([](FootageStore& s) { s.index_dirty = true; });
    ASSERT_TRUE(footage_index_write_once());
    EXPECT_EQ(read_file(state_dir() / "footage_index.json.bad").value(), "{\"items\":[");
}

}  // namespace
}  // namespace cv::footage
