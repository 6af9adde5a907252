// Sources, scans and the library's operations, with the events they send.
#include "footage/library.h"

#include <gtest/gtest.h>

#include <latch>

#include "core/files.h"
#include "core/folders.h"
#include "footage/cache_files.h"
#include "footage/media.h"
#include "footage/scan.h"
#include "footage/snapshot.h"
#include "footage/test_support.h"

namespace cv::footage {
namespace {

using testing::write_clip;

class FootageLibrary : public testing::FootageTest {
  protected:
    FootageState add(const fs::path& p, std::optional<std::vector<std::string>> ex = {}) {
        auto st = add_source(p.string(), ex);
        EXPECT_TRUE(st) << st.error();
        EXPECT_TRUE(wait_footage_scans_idle());
        return st.value_or(FootageState{});
    }
    std::vector<std::string> item_paths() {
        std::vector<std::string> out;
        for (const auto& i : list_items())
            out.push_back(fs::path(i.path).lexically_relative(home_.path()).string());
        return out;
    }
    std::vector<std::string> conf_sources() {
        return with_footage([](FootageStore& s) { return s.conf.sources; });
    }
    std::vector<std::string> excludes_of(const fs::path& p) {
        return with_footage([&](FootageStore& s) {
            auto it = s.conf.exclude.find(footage_key(p.string()));
            return it == s.conf.exclude.end() ? std::vector<std::string>{} : it->second;
        });
    }
    std::vector<std::string> items_in(const std::vector<testing::Event>& evs) {
        std::vector<std::string> out;
        for (const auto& e : evs)
            for (const auto& i : e.payload["items"]) out.push_back(i["name"].get<std::string>());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(FootageLibrary, AddingAFolderScansItWithEventsInOrder) {
    fs::path src = dir("Footage");
    write_clip(src / "a.mp4", "aa", 1000);
    write_clip(src / "Trips/b.png", "b", 2000);
    write_clip(src / "notes.txt", "n", 3000);
    FootageState st = add(src / "");  // stored without the trailing separator
    ASSERT_EQ(st.sources.size(), 1u);
    EXPECT_EQ(st.sources[0].path, src.string());
    EXPECT_EQ(st.sources[0].name, "Footage");
    EXPECT_EQ(conf_sources(), std::vector<std::string>{src.string()});
    EXPECT_TRUE(fs::exists(state_dir() / "footage.json"));

    auto names = events_.names();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.front(), "footage-state");  // the scan's start
    EXPECT_EQ(names[names.size() - 2], "footage-items");
    EXPECT_EQ(names.back(), "footage-state");  // the scan's end
    EXPECT_EQ(items_in(events_.named("footage-items")), (std::vector<std::string>{"a", "b"}));
    auto items = list_items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].dir, "Trips");
    EXPECT_EQ(items[0].id, footage_item_id((src / "a.mp4").string()));
    EXPECT_EQ(current_state().sources[0].n, 2u);
    EXPECT_TRUE(with_footage([](FootageStore& s) { return s.index_dirty; }));

    // An unchanged rescan sends the state only.
    with_footage([](FootageStore& s) { s.index_dirty = false; });
    events_.clear();
    rescan_all();
    ASSERT_TRUE(wait_footage_scans_idle());
    for (const auto& n : events_.names()) EXPECT_EQ(n, "footage-state");
    EXPECT_FALSE(with_footage([](FootageStore& s) { return s.index_dirty; }));

    // A file rewritten in place is the same item, told again as changed.
    std::string old_id = items[0].id;
    write_clip(src / "a.mp4", "aaa", 1000);
    events_.clear();
    rescan_all();
    ASSERT_TRUE(wait_footage_scans_idle());
    EXPECT_TRUE(events_.named("footage-removed").empty());
    EXPECT_EQ(items_in(events_.named("footage-items")), std::vector<std::string>{"a"});
    EXPECT_EQ(list_items()[0].id, old_id);
    EXPECT_EQ(list_items()[0].size, 3u);
}

// A touched clip (a backup restored, a copy that did not keep times) is the
// same item: its favourite and collection entries still match it, nothing is
// told removed, and its previews are made again.
TEST_F(FootageLibrary, ATouchedFileStaysTheSameItem) {
    const fs::path a = dir("A");
    const fs::path clip = a / "take.mp4";
    write_clip(clip, "x", 1000);
    add(a);
    ASSERT_EQ(list_items().size(), 1u);
    const std::string id = list_items()[0].id;
    const fs::path poster = poster_path(cache_dir(), id);
    testing::write_bytes(poster, "old poster");
    with_footage([&](FootageStore& s) {
        s.conf.data["fav"] = Json::array({id});
        s.items.at(id).poster = poster.string();
    });

    write_clip(clip, "x", 2000);
    events_.clear();
    rescan_all();
    ASSERT_TRUE(wait_footage_scans_idle());
    auto items = list_items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, id);
    EXPECT_EQ(items[0].mtime, 2000u);
    EXPECT_TRUE(items[0].poster.empty()) << "made again for the file as it is";
    EXPECT_FALSE(fs::exists(poster));
    EXPECT_TRUE(events_.named("footage-removed").empty());
    EXPECT_EQ(events_.named("footage-items").size(), 1u);
    with_footage([&](FootageStore& s) { EXPECT_EQ(s.conf.data["fav"], Json::array({id})); });
}

// A rescan among many items, its source's ids interleaved with another
// source's: the new and the rewritten come, told in the walk's order; the
// gone and the old forms of the rewritten leave; the rest and the other
// source stay as they were.
TEST_F(FootageLibrary, ARescanMergesNewRewrittenAndGoneFilesAmongManyItems) {
    const fs::path a = dir("A"), b = dir("B");
    auto clip = [&](int i) {
        return a / ("Day " + std::to_string(i % 4)) / ("a" + std::to_string(i) + ".mp4");
    };
    for (int i = 0; i < 80; ++i) {
        write_clip(clip(i), "x", 1000 + i);
        write_clip(b / ("b" + std::to_string(i) + ".mov"), "y", 2000 + i);
    }
    add(a);
    add(b);
    ASSERT_EQ(list_items().size(), 160u);
    std::map<std::string, FootItem> before;
    for (auto& item : list_items()) before.emplace(item.id, item);
    with_footage([&](FootageStore& s) {
        s.used[footage_item_id(clip(0).string())] = 5;  // a gone item's use mark
        s.used[footage_item_id(clip(1).string())] = 6;  // a kept one's
    });

    std::set<std::string> gone;
    std::set<std::string> come;  // names
    for (int i = 0; i < 80; i += 3) {
        fs::remove(clip(i));
        gone.insert(footage_item_id(clip(i).string()));
    }
    // Rewritten: the same items, told again as changed.
    std::set<std::string> rewritten;
    for (int i = 2; i < 80; i += 9) {
        write_clip(clip(i), "xx", 1000 + i);
        rewritten.insert(footage_item_id(clip(i).string()));
        come.insert("a" + std::to_string(i));
    }
    for (int i = 80; i < 90; ++i) {
        write_clip(clip(i), "x", 1000 + i);
        come.insert("a" + std::to_string(i));
    }
    events_.clear();
    rescan_all();
    ASSERT_TRUE(wait_footage_scans_idle());

    std::set<std::string> want_ids;
    std::vector<std::string> walk_order;  // names of what comes, as the walk finds them
    for (const fs::path& src : {a, b})
        for (const auto& f : scan_media_files(src.string(), {}, 1000, nullptr, nullptr)) {
            want_ids.insert(footage_item_id(f.path));
            const std::string name = fs::path(f.path).stem().string();
            if (come.contains(name)) walk_order.push_back(name);
        }
    std::set<std::string> ids;
    for (const auto& item : list_items()) {
        ids.insert(item.id);
        if (auto was = before.find(item.id); was != before.end()) {
            if (rewritten.contains(item.id))
                EXPECT_EQ(item.size, 2u);
            else
                EXPECT_EQ(item, was->second);
        }
    }
    EXPECT_EQ(ids, want_ids);
    EXPECT_EQ(ids.size(), 160u - 27 + 10);

    std::set<std::string> removed;
    for (const auto& e : events_.named("footage-removed"))
        for (const auto& id : e.payload["ids"]) removed.insert(id.get<std::string>());
    EXPECT_EQ(removed, gone);
    std::vector<std::string> told;
    for (const auto& e : events_.named("footage-items"))
        for (const auto& i : e.payload["items"]) told.push_back(i["name"].get<std::string>());
    EXPECT_EQ(told, walk_order);
    with_footage([&](FootageStore& s) {
        EXPECT_FALSE(s.used.contains(footage_item_id(clip(0).string())));
        EXPECT_EQ(s.used[footage_item_id(clip(1).string())], 6u);
    });
}

// A large source read for the first time, and again after a restart (its
// items from the index): each item as the walk makes it, every change told.
TEST_F(FootageLibrary, ALargeSourceReadFirstAndAgainAfterARestart) {
    const fs::path a = dir("A");
    auto clip = [&](int i) {
        return a / ("Day " + std::to_string(i % 10)) / ("c" + std::to_string(i) + ".mp4");
    };
    constexpr int kFiles = 4500;
    for (int i = 0; i < kFiles; ++i) write_clip(clip(i), "x", 1000 + i);
    auto made = [&] {
        std::map<std::string, FootItem> out;
        for (auto& item : scan_media_items(a.string(), a.string(), {}, 100'000, nullptr, nullptr))
            out.emplace(item.id, item);
        return out;
    };
    add(a);
    auto want = made();
    auto listed = list_items();
    ASSERT_EQ(listed.size(), size_t(kFiles));
    for (const auto& item : listed) EXPECT_EQ(item, want[item.id]) << item.path;
    size_t told = 0;
    for (const auto& e : events_.named("footage-items")) told += e.payload["items"].size();
    EXPECT_EQ(told, size_t(kFiles));

    ASSERT_TRUE(footage_index_write_once());
    rebuild();
    std::set<std::string> gone, come;
    for (int i : {3, 400, 4000}) {
        gone.insert(footage_item_id(clip(i).string()));
        fs::remove(clip(i));
    }
    for (int i : {kFiles, kFiles + 1}) {
        write_clip(clip(i), "x", 1000 + i);
        come.insert(footage_item_id(clip(i).string()));
    }
    events_.clear();
    rescan_all();
    ASSERT_TRUE(wait_footage_scans_idle());
    want = made();
    listed = list_items();
    ASSERT_EQ(listed.size(), size_t(kFiles - 1));
    for (const auto& item : listed) EXPECT_EQ(item, want[item.id]) << item.path;
    std::set<std::string> removed, added;
    for (const auto& e : events_.named("footage-removed"))
        for (const auto& id : e.payload["ids"]) removed.insert(id.get<std::string>());
    for (const auto& e : events_.named("footage-items"))
        for (const auto& i : e.payload["items"]) added.insert(i["id"].get<std::string>());
    EXPECT_EQ(removed, gone);
    EXPECT_EQ(added, come);
}

TEST_F(FootageLibrary, RefusesWhatIsNoFolder) {
    write_clip(home_ / "file.mp4", "x", 1);
    for (std::string p : {std::string(""), std::string("   "), (home_ / "missing").string(),
                          (home_ / "file.mp4").string()}) {
        auto st = add_source(p, std::nullopt);
        ASSERT_FALSE(st) << p;
        EXPECT_EQ(st.error(), "Папка не найдена");
    }
    EXPECT_TRUE(conf_sources().empty());
    EXPECT_FALSE(fs::exists(state_dir() / "footage.json"));
}

TEST_F(FootageLibrary, AddingInsideASourceChangesItsExclusions) {
    fs::path src = dir("F");
    for (auto rel : {"keep/k.mp4", "Old/o.mp4", "Old/Deep/d.mp4", "top.mp4"})
        write_clip(src / rel, "x", 10);
    add(src, std::vector<std::string>{(src / "Old").string(), (src / "old/").string(), "",
                                      (home_ / "elsewhere").string(), src.string()});
    // "old" is another folder than "Old" (no such folder yet, but it may come).
    EXPECT_EQ(excludes_of(src),
              (std::vector<std::string>{(src / "Old").string(), (src / "old").string()}));
    EXPECT_EQ(item_paths(), (std::vector<std::string>{"F/top.mp4", "F/keep/k.mp4"}));

    // The same folder again, with nothing to change: no save, no scan.
    fs::remove(state_dir() / "footage.json");
    events_.clear();
    auto same = add_source((src / "").string(), std::vector<std::string>{(src / "Old").string(),
                                                                         (src / "old").string()});
    ASSERT_TRUE(same);
    EXPECT_TRUE(events_.all().empty());
    EXPECT_FALSE(fs::exists(state_dir() / "footage.json"));

    // Adding the excluded folder lifts its exclusion and rescans the source.
    add(src / "Old");
    EXPECT_EQ(excludes_of(src), std::vector<std::string>{(src / "old").string()});
    EXPECT_EQ(conf_sources(), std::vector<std::string>{src.string()});
    EXPECT_EQ(list_items().size(), 4u);
}

TEST_F(FootageLibrary, AFolderAroundSourcesAbsorbsThem) {
    fs::path top = dir("Top"), a = dir("Top/A"), b = dir("Top/B");
    write_clip(a / "a.mp4", "x", 1);
    write_clip(b / "b.mp4", "x", 1);
    add(a, std::vector<std::string>{(a / "x").string()});
    add(b, std::vector<std::string>{(b / "y").string(), (b / "Y").string()});
    add(top);
    EXPECT_EQ(conf_sources(), std::vector<std::string>{top.string()});
    EXPECT_EQ(excludes_of(top), (std::vector<std::string>{(a / "x").string(), (b / "y").string(),
                                                          (b / "Y").string()}));
    for (const auto& i : list_items()) EXPECT_EQ(i.source, top.string());
    EXPECT_EQ(list_items()[0].dir, "A");
}

TEST_F(FootageLibrary, RemovingASourceDropsItsItemsAndPreviews) {
    fs::path src = dir("F");
    write_clip(src / "a.mp4", "x", 1);
    add(src);
    std::string id = list_items().at(0).id;
    testing::write_bytes(cache_dir() / "posters" / (id + ".webp"), "p");
    events_.clear();
    FootageState st = remove_source(" " + src.string() + "/ ");
    EXPECT_TRUE(st.sources.empty());
    EXPECT_EQ(st.total, 0u);
    EXPECT_EQ(events_.names(), (std::vector<std::string>{"footage-removed", "footage-state"}));
    EXPECT_EQ(events_.all()[0].payload["ids"], Json::array({id}));
    for (int i = 0; i < 6000 && fs::exists(cache_dir() / "posters" / (id + ".webp")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(cache_dir() / "posters" / (id + ".webp")));
    EXPECT_TRUE(fs::exists(src / "a.mp4")) << "the media itself is never touched";

    events_.clear();
    remove_source(src.string());  // no source: no "footage-removed"
    EXPECT_EQ(events_.names(), std::vector<std::string>{"footage-state"});
}

TEST_F(FootageLibrary, ItemsComeBySourceDirAndName) {
    // Bytes, not letters: "Zeta" comes before "alpha".
    fs::path lower = dir("alpha"), upper = dir("Zeta");
    write_clip(lower / "b.mp4", "x", 1);
    write_clip(upper / "z.mp4", "x", 1);
    write_clip(upper / "sub/a.mp4", "x", 1);
    write_clip(upper / "B.mp4", "x", 1);
    // Names the reply must carry exactly: a quote, and a byte that is no UTF-8.
    write_clip(upper / "say \"hi\".mp4", "x", 1);
    write_clip(upper / "bad\xff.mp4", "x", 1);
    add(lower);
    add(upper);
    EXPECT_EQ(item_paths(),
              (std::vector<std::string>{"Zeta/B.mp4", "Zeta/bad\xff.mp4", "Zeta/say \"hi\".mp4",
                                        "Zeta/z.mp4", "Zeta/sub/a.mp4", "alpha/b.mp4"}));
    // Folders that share a start or hold no ASCII, and two items of one
    // name in one folder (they keep the store's order, by id): the same
    // order as sorting every item by its three texts.
    write_clip(upper / "x.mp4", "x", 1);
    write_clip(upper / "x.mov", "x", 1);
    write_clip(upper / "sub2/a.mp4", "x", 1);
    write_clip(upper / "sub/deeper/a.mp4", "x", 1);
    write_clip(upper / "\xc3\x9cnter/a.mp4", "x", 1);
    write_clip(upper / "sub/A.mp4", "x", 1);
    rescan_all();
    ASSERT_TRUE(wait_footage_scans_idle());
    const auto sorted = with_footage([](FootageStore& s) {
        std::vector<std::string> ids;
        std::vector<const FootItem*> all;
        for (const auto& [_, item] : s.items) all.push_back(&item);
        std::stable_sort(all.begin(), all.end(), [](const FootItem* a, const FootItem* b) {
            return std::tie(a->source, a->dir, a->name) < std::tie(b->source, b->dir, b->name);
        });
        for (const FootItem* item : all) ids.push_back(item->id);
        return ids;
    });
    std::vector<std::string> listed;
    for (const auto& item : list_items()) listed.push_back(item.id);
    ASSERT_EQ(listed.size(), 12u);
    EXPECT_EQ(listed, sorted);
    // The reply's text, written from the store, is the items' own encoding.
    EXPECT_EQ(json::dump(list_items_reply()), json::encode(list_items()));
}

// Items as a library holds them once previews are made: every field set,
// numbers with fractions, texts that need escapes or replacement.
FootItem prepared_item(int i) {
    FootItem item;
    item.path = "/m/" + std::to_string(i % 7) + "/clip \"" + std::to_string(i) + "\"\xff.mov";
    item.id = footage_item_id(item.path);
    item.name = "clip \u00ab" + std::to_string(i) + "\u00bb\t";
    item.source = "/m";
    item.dir = std::to_string(i % 7);
    item.ext = "mov";
    item.size = 10 + i;
    item.mtime = 1700000000 + i;
    item.still = i % 3 == 0;
    item.w = 1920;
    item.h = 1080;
    item.fps = i % 2 ? 29.97 : 25.0;
    item.dur = 12.345 + i;
    item.codec = "h264";
    item.pix_fmt = "yuv420p";
    item.alpha = i % 5 == 0;
    item.audio = true;
    item.poster = "/cache/posters/" + item.id + ".webp";
    item.sprite = "/cache/sprites/" + item.id + ".webp";
    item.frames = 30;
    item.fw = 160;
    item.fh = 90;
    item.preview = "/cache/proxies/" + item.id + ".mp4";
    if (i % 2) item.scrub = Scrub{"/cache/scrub/" + item.id + ".webp", 60, 10, 160, 90, 12.5};
    if (i % 4 == 1) item.loop = Loop{"/cache/loop/" + item.id + ".webp", 24, 6, 160, 90, 12.0};
    item.view = i % 2 ? "/cache/view/" + item.id + ".mp4" : "";
    item.ready = true;
    item.err = i % 11 == 0 ? "broken \"file\"" : "";
    item.at = 1700000000 + i;
    return item;
}

TEST_F(FootageLibrary, ListingAndEventsCarryEachItemsOwnEncoding) {
    std::vector<FootItem> items;
    for (int i = 0; i < 401; ++i) items.push_back(prepared_item(i));
    with_footage([&](FootageStore& s) {
        for (const auto& item : items) s.items[item.id] = item;
    });
    EXPECT_EQ(json::dump(list_items_reply()), json::encode(list_items()));
    // "footage-items" in chunks of 400, each the text of its tree.
    std::vector<const FootItem*> at;
    for (const auto& item : items) at.push_back(&item);
    const auto payloads = footage_items_payloads(at);
    ASSERT_EQ(payloads.size(), 2u);
    for (size_t chunk = 0; chunk < 2; ++chunk) {
        Json tree = {{"items", Json::array()}};
        for (size_t i = chunk * 400; i < std::min<size_t>(items.size(), chunk * 400 + 400); ++i)
            tree["items"].push_back(footage_item_to_json(items[i]));
        EXPECT_EQ(json::dump(payloads[chunk]), json::dump(tree)) << chunk;
    }
}

TEST_F(FootageLibrary, ExclusionsOfAFolderAreReplacedAndRead) {
    fs::path src = dir("D"), other = dir("E");
    add(src, std::vector<std::string>{(src / "A").string(), (src / "Sub/B").string()});
    add(other, std::vector<std::string>{(other / "Z").string()});

    auto st = set_exclude(
        (src / "Sub").string(),
        {(src / "Sub/C").string(), (src / "sub/c").string(), (src / "Sub").string(), " "});
    ASSERT_TRUE(st) << st.error();
    ASSERT_TRUE(wait_footage_scans_idle());
    EXPECT_EQ(excludes_of(src),
              (std::vector<std::string>{(src / "A").string(), (src / "Sub/C").string()}));
    EXPECT_EQ(get_exclude((src / "Sub/").string()),
              std::vector<std::string>{(src / "Sub/C").string()});
    EXPECT_TRUE(get_exclude((src / "SUB").string()).empty()) << "another folder";
    EXPECT_EQ(get_exclude(src.string()).size(), 2u);
    EXPECT_EQ(get_exclude(home_.path().string()),
              (std::vector<std::string>{(src / "A").string(), (src / "Sub/C").string(),
                                        (other / "Z").string()}));
    EXPECT_TRUE(get_exclude("/nowhere").empty());

    auto cleared = set_exclude(src.string(), {});
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(with_footage(
        [&](FootageStore& s) { return s.conf.exclude.contains(footage_key(src.string())); }));

    auto refused = set_exclude("/nowhere", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Папка не подключена");
}

TEST_F(FootageLibrary, ExcludedFilesLeaveAtTheNextScan) {
    fs::path src = dir("F");
    write_clip(src / "Old/o.mp4", "x", 1);
    write_clip(src / "n.mp4", "x", 1);
    add(src);
    ASSERT_EQ(list_items().size(), 2u);
    events_.clear();
    ASSERT_TRUE(set_exclude(src.string(), {(src / "Old").string()}));
    ASSERT_TRUE(wait_footage_scans_idle());
    EXPECT_EQ(events_.named("footage-removed").size(), 1u);
    EXPECT_EQ(list_items().size(), 1u);
    EXPECT_TRUE(fs::exists(src / "Old/o.mp4"));
}

TEST_F(FootageLibrary, FrontEndDataIsStoredAsGiven) {
    EXPECT_EQ(get_data(), Json::object());
    auto value = json::parse(R"({"z":1,"a":[true,null]})").value();
    ASSERT_TRUE(set_data(value));
    EXPECT_EQ(json::dump(get_data()), R"({"z":1,"a":[true,null]})");
    EXPECT_NE(read_file(state_dir() / "footage.json").value().find(R"("z": 1)"), std::string::npos);
    ASSERT_TRUE(set_data(Json(7)));
    EXPECT_EQ(get_data(), Json(7));
    ASSERT_TRUE(set_data(Json(nullptr)));
    EXPECT_EQ(get_data(), Json::object());

    fs::remove_all(state_dir());
    testing::write_bytes(state_dir() / "footage.json.tmp" / "x", "");  // the write cannot happen
    auto failed = set_data(Json(1));
    EXPECT_FALSE(failed);
    EXPECT_EQ(get_data(), Json(1)) << "kept in memory";
}

TEST_F(FootageLibrary, AScanQueuedThreeTimesRunsOnce) {
    fs::path busy = dir("Busy"), src = dir("S");
    write_clip(src / "a.mp4", "x", 1);
    add(busy);
    add(src);
    std::latch entered(1), release(1);
    std::mutex mu;
    std::vector<std::string> scanned;
    set_scan_gate_for_tests([&](const std::string& s) {
        {
            std::lock_guard lock(mu);
            scanned.push_back(s);
        }
        if (s == busy.string()) {
            entered.count_down();
            release.wait();
        }
    });
    start_footage_scan({busy.string()});
    entered.wait();  // the scan thread is held inside the first scan
    start_footage_scan({src.string()});
    start_footage_scan({src.string() + "/"});
    start_footage_scan({" " + src.string()});
    EXPECT_TRUE(current_state().sources[1].scanning);
    release.count_down();
    ASSERT_TRUE(wait_footage_scans_idle());
    set_scan_gate_for_tests(nullptr);
    EXPECT_EQ(scanned, (std::vector<std::string>{busy.string(), src.string()}));
    EXPECT_FALSE(current_state().scanning);
}

// A scan that fails on the way (out of memory, a fault in an item) ends
// that source's scan alone: the items it had stay, the scans queued after
// it run, and nothing is left shown as scanning.
TEST_F(FootageLibrary, AScanThatThrowsEndsThatScanAlone) {
    fs::path bad = dir("Bad"), good = dir("Good");
    write_clip(bad / "kept.mp4", "k", 1);
    write_clip(good / "a.mp4", "x", 1);
    add(bad);
    add(good);
    write_clip(good / "b.mp4", "y", 2);
    set_scan_gate_for_tests([&](const std::string& s) {
        if (s == bad.string()) throw std::bad_alloc();
    });
    start_footage_scan({bad.string(), good.string()});
    ASSERT_TRUE(wait_footage_scans_idle());
    set_scan_gate_for_tests(nullptr);
    auto paths = item_paths();
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"Bad/kept.mp4", "Good/a.mp4", "Good/b.mp4"}));
    const FootageState st = current_state();
    EXPECT_FALSE(st.scanning);
    for (const auto& src : st.sources) EXPECT_FALSE(src.scanning) << src.path;
}

TEST_F(FootageLibrary, NamesThatDifferOnlyInCaseAreTwoItemsAndTwoSources) {
    fs::path folder = dir("case");
    write_clip(folder / "A.mp4", "same", 50);
    write_clip(folder / "a.mp4", "same", 50);
    FootageState st = add(folder);
    EXPECT_EQ(st.sources.size(), 1u);
    EXPECT_EQ(item_paths(), (std::vector<std::string>{"case/A.mp4", "case/a.mp4"}));
    EXPECT_EQ(current_state().sources[0].n, 2u);

    // A folder that differs from a source only in case is a source of its own
    // and leaves the first one's exclusions alone.
    fs::path lower = dir("src1"), upper = dir("SRC1");
    write_clip(lower / "l.mp4", "l", 1);
    write_clip(lower / "Skip/s.mp4", "s", 1);
    write_clip(upper / "u.mp4", "u", 1);
    add(lower, std::vector<std::string>{(lower / "Skip").string()});
    add(upper);
    EXPECT_EQ(conf_sources(),
              (std::vector<std::string>{folder.string(), lower.string(), upper.string()}));
    EXPECT_EQ(excludes_of(lower), std::vector<std::string>{(lower / "Skip").string()});
    EXPECT_TRUE(excludes_of(upper).empty());
    EXPECT_EQ(list_items().size(), 4u);

    // Removing one of them keeps the other's items.
    remove_source(upper.string());
    ASSERT_TRUE(wait_footage_scans_idle());
    EXPECT_EQ(conf_sources(), (std::vector<std::string>{folder.string(), lower.string()}));
    EXPECT_EQ(list_items().size(), 3u);
}

TEST_F(FootageLibrary, AnUnpluggedSourceKeepsItsItems) {
    fs::path src = dir("Drive");
    write_clip(src / "a.mp4", "x", 1);
    add(src);
    fs::rename(src, home_ / "Away");
    rescan_all();
    ASSERT_TRUE(wait_footage_scans_idle());
    EXPECT_EQ(list_items().size(), 1u);
    EXPECT_TRUE(events_.named("footage-removed").empty());
}

TEST_F(FootageLibrary, ASavedClipJoinsTheLibrary) {
    fs::path src = dir("F");
    add(src);
    write_clip(src / "Stock/new.mp4", "xy", 50);
    events_.clear();
    add_footage_folder((src / "Stock/new.mp4").string());
    auto items = list_items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].dir, "Stock");
    EXPECT_EQ(events_.names(), (std::vector<std::string>{"footage-items", "footage-state"}));
    // Again: nothing new, the same item sent again.
    add_footage_folder((src / "Stock/new.mp4").string());
    EXPECT_EQ(list_items().size(), 1u);

    // A clip in a folder no source holds makes that folder a source.
    fs::path elsewhere = dir("Exports/Со стоков");
    write_clip(elsewhere / "c.mp4", "x", 1);
    add_footage_folder((elsewhere / "c.mp4").string());
    ASSERT_TRUE(wait_footage_scans_idle());
    EXPECT_EQ(conf_sources().back(), elsewhere.string());
    EXPECT_EQ(list_items().size(), 2u);
}

}  // namespace
}  // namespace cv::footage
