// The footage state's build from its two files, the settings file's form,
// the index writer and the start-up clean-up of the preview cache.
#include "footage/state.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/files.h"
#include "core/folders.h"
#include "core/test_fifo_fixtures.h"
#include "footage/internal.h"
#include "footage/library.h"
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

TEST_F(FootageState, DamagedSettingsKeepEveryFieldThatDecodes) {
    struct Case {
        const char* text;
        std::vector<std::string> sources;
        bool all;
        uint64_t cache_limit;
        const char* bad;  // the damaged field the notice names; "" for the whole file
    };
    for (const Case& c : std::vector<Case>{
             {R"({"cache_limit":"5","sources":["/a"],"all":true})",
              {"/a"},
              true,
              kDefaultCacheLimit,
              "cache_limit"},
             {R"({"all":"yes","sources":["/a"]})", {"/a"}, false, kDefaultCacheLimit, "all"},
             {R"({"all":true,"all":false,"sources":["/a"]})",
              {"/a"},
              false,
              kDefaultCacheLimit,
              "all"},
             {R"({"cache_limit":-1,"sources":["/b/"]})",
              {"/b"},
              false,
              kDefaultCacheLimit,
              "cache_limit"},
             {R"({"stock_route":null,"cache_limit":7})", {}, false, 7, "stock_route"},
             {R"({"inbox":{"clip_off":"no","dirs":["/d"]},"all":true})",
              {},
              true,
              kDefaultCacheLimit,
              "inbox.clip_off"},
             {R"({"sources":["/a"]} x)", {"/a"}, false, kDefaultCacheLimit, ""},
             {"\xEF\xBB\xBF{}", {}, false, kDefaultCacheLimit, ""},
         }) {
        SCOPED_TRACE(c.text);
        fs::remove_all(state_dir());
        write_bytes(state_dir() / "footage.json", c.text);
        ::testing::internal::CaptureStdout();
        rebuild();
        const std::string log = ::testing::internal::GetCapturedStdout();
        Conf got = conf();
        EXPECT_EQ(got.sources, c.sources);
        EXPECT_EQ(got.all, c.all);
        EXPECT_EQ(got.cache_limit, c.cache_limit);
        if (std::string(c.text).find("/d") != std::string::npos) {
            EXPECT_EQ(got.inbox.dirs, std::vector<std::string>{"/d"});
        }
        // Kept aside at once, and what decoded is on disk again.
        EXPECT_EQ(read_file(state_dir() / "footage.json.bad").value_or(""), c.text);
        auto rewritten = json::decode_text<Conf>(read_file(state_dir() / "footage.json").value());
        ASSERT_TRUE(rewritten);
        EXPECT_EQ(rewritten->sources, c.sources);
        // The user hears of it once: in the state, and the log says it.
        const std::string notice = current_state().notice;
        EXPECT_FALSE(notice.empty());
        EXPECT_NE(notice.find(c.bad), std::string::npos) << notice;
        EXPECT_NE(log.find(notice), std::string::npos) << log;
        rebuild();
        EXPECT_TRUE(current_state().notice.empty()) << "told once";
        EXPECT_FALSE(fs::exists(state_dir() / "footage.json.2.bad"));
    }
    // A readable file with an unknown key is no damage.
    fs::remove_all(state_dir());
    write_bytes(state_dir() / "footage.json", R"({"sources":["/a/"],"x":1})");
    rebuild();
    EXPECT_EQ(conf().sources, std::vector<std::string>{"/a"});
    EXPECT_TRUE(current_state().notice.empty());
    EXPECT_FALSE(fs::exists(state_dir() / "footage.json.bad"));
}

TEST_F(FootageState, DamagedSettingsNeverCostPreviewsAndSourcesComeBackFromTheIndex) {
    fs::path src = dir("S");
    FootItem item = make_footage_item(src.string(), src.string(), (src / "a.mp4").string(), 3, 4);
    write_bytes(state_dir() / "footage_index.json",
                "{\"items\":[" + json::dump(footage_item_to_json(item)) + "]}");
    write_bytes(state_dir() / "footage.json", R"({"sources":5,"cache_limit":"5"})");
    write_bytes(cache_dir() / ("posters/" + item.id + ".webp"), "12345");
    write_bytes(cache_dir() / "posters/ffffffffffffffff.webp", "1");
    rebuild();
    EXPECT_EQ(conf().sources, std::vector<std::string>{src.string()});
    EXPECT_EQ(item_count(), 1u);
    footage_startup_worker({});
    EXPECT_TRUE(fs::exists(cache_dir() / ("posters/" + item.id + ".webp")));
    EXPECT_TRUE(fs::exists(cache_dir() / "posters/ffffffffffffffff.webp"))
        << "settings that could not be read say nothing about which previews are wanted";
}

// A footage.json that no longer parses (cut short, a stray byte): the
// page's own data and the sources' order come back from what was before
// the damage; sources after it come back from the index.
TEST_F(FootageState, AnUnparseableSettingsFileKeepsThePagesDataAndTheSourcesOrder) {
    const fs::path z = dir("Z"), a = dir("A"), m = dir("M");
    std::string index = "{\"items\":[";
    for (const auto& src : {a, m, z}) {
        if (index.back() != '[') index += ",";
        index += json::dump(footage_item_to_json(
            make_footage_item(src.string(), src.string(), (src / "x.mp4").string(), 3, 4)));
    }
    write_bytes(state_dir() / "footage_index.json", index + "]}");
    const Json data =
        Json::parse(R"({"fav":["f1"],"collections":[{"id":"c1","name":"Клипы","items":["f1"]}],)"
                    R"("ui":{"sort":"name","view":"grid"}})");
    const std::string whole = R"({"sources":[")" + z.string() + R"(",")" + a.string() +
                              R"("],"data":)" + json::dump(data) +
                              R"(,"cache_limit":7,"all":true})";
    struct Case {
        const char* what;
        std::string text;
    };
    for (const Case& c : {Case{"cut short", whole.substr(0, whole.size() - 6)},
                          Case{"a stray byte", whole.substr(0, whole.size() - 11) + "\x01" +
                                                   whole.substr(whole.size() - 11)}}) {
        SCOPED_TRACE(c.what);
        fs::remove(state_dir() / "footage.json.bad");
        write_bytes(state_dir() / "footage.json", c.text);
        ::testing::internal::CaptureStdout();
        rebuild();
        (void)::testing::internal::GetCapturedStdout();
        EXPECT_EQ(get_data(), data);
        EXPECT_EQ(conf().sources, (std::vector<std::string>{z.string(), a.string(), m.string()}));
        EXPECT_EQ(conf().cache_limit, 7u);
        EXPECT_EQ(read_file(state_dir() / "footage.json.bad").value_or(""), c.text);
        auto rewritten = json::decode_text<Conf>(read_file(state_dir() / "footage.json").value());
        ASSERT_TRUE(rewritten);
        EXPECT_EQ(rewritten->data, data);
        EXPECT_FALSE(current_state().notice.empty());
    }
}

TEST_F(FootageState, StoredLowerCaseIdsMoveWithEverythingMadeUnderThem) {
    fs::path src = dir("Clips");
    const std::string path = (src / "Night.MP4").string();
    const std::string old_id = legacy_footage_item_id(path, 3, 4);
    const std::string new_id = footage_item_id(path);
    ASSERT_NE(old_id, new_id);
    FootItem item = make_footage_item(src.string(), src.string(), path, 3, 4);
    item.id = old_id;
    item.poster = (cache_dir() / ("posters/" + old_id + ".webp")).string();
    item.scrub = Scrub{(cache_dir() / ("scrub/" + old_id + "_s.jpg")).string(), 10, 5, 16, 9, 2};
    write_bytes(state_dir() / "footage_index.json", "{\"items\":[" +
                                                        json::dump(footage_item_to_json(item)) +
                                                        "],\"used\":{\"" + old_id + "\":9}}");
    Json file = Json::object();
    file["sources"] = Json::array({src.string()});
    file["exclude"] = Json::object();
    file["exclude"][path_key(src.string())] = Json::array({(src / "Skip").string()});
    file["data"] = Json::object(
        {{"fav", Json::array({old_id, "other"})},
         {"collections", Json::array({Json::object({{"id", "c1"}, {"items", {old_id}}})})},
         {"used", Json::object({{old_id, {1, 2}}})}});
    file["inbox"] = Json::object({{"hidden", Json::array({Json::array({old_id, 5})})}});
    write_bytes(state_dir() / "footage.json", json::dump(file));
    write_bytes(cache_dir() / ("posters/" + old_id + ".webp"), "1");
    write_bytes(cache_dir() / ("scrub/" + old_id + "_s.jpg"), "22");
    rebuild();
    footage_startup_worker({});

    with_footage([&](FootageStore& s) {
        ASSERT_TRUE(s.items.contains(new_id));
        const FootItem& moved = s.items.at(new_id);
        EXPECT_EQ(moved.poster, (cache_dir() / ("posters/" + new_id + ".webp")).string());
        EXPECT_EQ(moved.scrub->sheet, (cache_dir() / ("scrub/" + new_id + "_s.jpg")).string());
        EXPECT_EQ(s.used, (std::map<std::string, uint64_t>{{new_id, 9}}));
        EXPECT_EQ(s.conf.data["fav"], Json::array({new_id, "other"}));
        EXPECT_EQ(s.conf.data["collections"][0]["items"], Json::array({new_id}));
        EXPECT_TRUE(s.conf.data["used"].contains(new_id));
        EXPECT_EQ(s.conf.inbox.hidden.at(0).text, new_id);
        EXPECT_EQ(s.conf.exclude.at(footage_key(src.string())),
                  std::vector<std::string>{(src / "Skip").string()});
        EXPECT_TRUE(s.index_dirty);
    });
    EXPECT_TRUE(fs::exists(cache_dir() / ("posters/" + new_id + ".webp")));
    EXPECT_TRUE(fs::exists(cache_dir() / ("scrub/" + new_id + "_s.jpg")));
    EXPECT_EQ(with_footage([](FootageStore& s) { return s.cache_bytes; }), 3u);
    // Written back at once, so the next start finds the new form.
    auto stored = json::decode_text<Conf>(read_file(state_dir() / "footage.json").value());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->data["fav"][0], new_id);
    EXPECT_FALSE(fs::exists(state_dir() / "footage.json.bad"));
}

TEST_F(FootageState, TheIndexIsWrittenAtTheOrderlyEnd) {
    fs::path src = dir("S");
    write_bytes(state_dir() / "footage.json", R"({"sources":[")" + src.string() + R"("]})");
    rebuild();
    with_footage([&](FootageStore& s) {
        FootItem a = make_footage_item(src.string(), src.string(), (src / "a.mp4").string(), 1, 2);
        s.items[a.id] = a;
        touch_footage_item(s, a.id);
    });
    flush_footage_index();
    auto text = read_file(state_dir() / "footage_index.json");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("a.mp4"), std::string::npos);
    EXPECT_FALSE(with_footage([](FootageStore& s) { return s.index_dirty; }));
}

// The exit once waited in the flush for the whole load of a large index (up
// to 21 s after a SIGTERM): with a load held at its start, the flush ends
// at once, writing nothing, and the index the load reads is as it was.
TEST_F(FootageState, TheOrderlyEndNeverWaitsForALoadUnderWay) {
    fs::path src = dir("S");
    write_bytes(state_dir() / "footage.json", R"({"sources":[")" + src.string() + R"("]})");
    rebuild();
    with_footage([&](FootageStore& s) {
        FootItem a = make_footage_item(src.string(), src.string(), (src / "a.mp4").string(), 1, 2);
        s.items[a.id] = a;
        touch_footage_item(s, a.id);
    });
    flush_footage_index();
    const auto saved = read_file(state_dir() / "footage_index.json");
    ASSERT_TRUE(saved);

    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    set_footage_load_hook_for_tests([&] {
        entered.set_value();
        released.wait();
    });
    std::thread load([] { rebuild_footage_state_for_tests(); });
    entered.get_future().wait();
    auto flushed = cv::testing::answer_within<bool>(std::chrono::seconds(60), [] {
        flush_footage_index();
        return true;
    });
    EXPECT_EQ(flushed, true);
    release.set_value();
    load.join();
    set_footage_load_hook_for_tests(nullptr);
    EXPECT_EQ(read_file(state_dir() / "footage_index.json"), saved);
    EXPECT_EQ(item_count(), 1u);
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

// When the writer writes: after the burst, at most a tenth of the time, and
// while a preview pass runs at most once a gap (the pass's end writes at once).
TEST(IndexWriterPace, APassWritesOnceAGapAndItsEndAtOnce) {
    using namespace std::chrono_literals;
    using detail::kIndexBurstWait;
    using detail::kIndexPassGap;
    using detail::next_index_write;
    const std::chrono::steady_clock::time_point t0{1000h};
    struct Case {
        std::string what;
        std::chrono::steady_clock::duration dirty_after_last, last_write;
        bool pass;
        std::chrono::steady_clock::duration due_after_last;
    };
    const std::vector<Case> cases = {
        {"a change waits out its burst", 100s, 10ms, false, 100s + kIndexBurstWait},
        {"a slow write waits ten times its time", 100s, 2s, false, 120s},
        {"during a pass: once a gap", 1s, 10ms, true, kIndexPassGap},
        {"during a pass the burst still counts", kIndexPassGap, 10ms, true,
         kIndexPassGap + kIndexBurstWait},
    };
    for (const auto& c : cases)
        EXPECT_EQ(next_index_write(t0 + c.dirty_after_last, t0, c.last_write, c.pass),
                  t0 + c.due_after_last)
            << c.what;
    EXPECT_EQ(next_index_write(t0 + 1s, t0, 10ms, false), t0 + 1s + kIndexBurstWait)
        << "the pass over: the burst wait only";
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
