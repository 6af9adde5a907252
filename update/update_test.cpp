#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "core/app_info.h"
#include "core/events.h"
#include "core/test_fixtures.h"
#include "testing/fake_service/fake_service.h"
#include "update/download.h"
#include "update/handover.h"
#include "update/manifest.h"

namespace fs = std::filesystem;
using namespace cv::update;
using cv::testing::read_text;
using cv::testing::write_text;

namespace {

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    return out;
}

std::string base64_of_file(const fs::path& file) {
    std::string out = run("base64 -w0 '" + file.string() + "'");
    return out;
}

// Two minisign key pairs made once with Debian's minisign: ours and a
// stranger's (another key id).
struct Keys {
    cv::testing::TempDir dir;
    std::string ours, other;  // public keys as base64 of the key file
    Keys() {
        for (const char* name : {"ours", "other"}) {
            run("minisign -G -W -f -p '" + (dir / (std::string(name) + ".pub")).string() +
                "' -s '" + (dir / (std::string(name) + ".key")).string() + "' >/dev/null 2>&1");
        }
        ours = base64_of_file(dir / "ours.pub");
        other = base64_of_file(dir / "other.pub");
    }
    // The signature file of `file` as base64.
    std::string sign(const fs::path& file, const std::string& who = "ours", bool legacy = false,
                     const std::string& comment = "corvanta release") const {
        const fs::path sig = dir / "last.minisig";
        fs::remove(sig);
        run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" +
            (dir / (who + ".key")).string() + "' -x '" + sig.string() + "' -t '" + comment +
            "' -m '" + file.string() + "' >/dev/null 2>&1");
        return base64_of_file(sig);
    }
};

const Keys& keys() {
    static Keys k;
    return k;
}

std::string b64(const std::string& text) {
    cv::testing::TempDir d;
    write_text(d / "t", text);
    return base64_of_file(d / "t");
}

struct Progress {
    uint64_t done, total;
};

class Update : public ::testing::Test {
  protected:
    cv::testing::TempDir t;
    cv::fake::FakeService service;
    cv::testing::ScopedEnv env;
    std::mutex mu;
    std::vector<Progress> events;

    // The keys' folder is made before TMPDIR points into a test's folder.
    static void SetUpTestSuite() { (void)keys(); }
    void SetUp() override {
        ASSERT_TRUE(service.start());
        fs::create_directories(t / "tmp");
        env.set("TMPDIR", (t / "tmp").string());
        env.set("CV_API_BASE", service.base_url());
        env.set("CV_UPDATE_PUBKEY", keys().ours);
        cv::set_event_sink([this](std::string_view name, const cv::Json& p, std::string_view) {
            if (name != "upd-progress") return;
            std::lock_guard lock(mu);
            events.push_back({p["done"].get<uint64_t>(), p["total"].get<uint64_t>()});
        });
    }
    void TearDown() override {
        cv::set_event_sink(nullptr);
        set_handover_hooks({});
    }
    std::vector<Progress> progress() {
        std::lock_guard lock(mu);
        return events;
    }
    std::string installer_path(const std::string& version) {
        return "updates/corvanta_setup-" + version;
    }
    // An installer of `size` bytes served signed by `who` with the trusted
    // comment `comment` (by default naming `version`); the manifest names it
    // as `version`.
    WinUpd offer(const std::string& version, size_t size = 300'000, const std::string& who = "ours",
                 bool chunked = false, std::optional<std::string> comment = std::nullopt) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = char(i * 31 % 253);
        const fs::path file = t / ("setup-" + version);
        write_text(file, bytes);
        WinUpd m{version, "Быстрее и надёжнее", service.base_url() + "/" + installer_path(version),
                 keys().sign(file, who, false, comment.value_or("version " + version))};
        cv::fake::ProgrammedReply r;
        r.body_file = file.string();
        r.content_type = "application/octet-stream";
        r.chunked = chunked;
        service.program(installer_path(version), r);
        serve_manifest(cv::json::dump(cv::json::to_json(m)));
        return m;
    }
    void serve_manifest(const std::string& body, uint16_t status = 200) {
        cv::fake::ProgrammedReply r;
        r.status = status;
        r.body = body;
        r.content_type = "application/json";
        service.program("updates/studio_linux.json", r);
    }
    size_t installer_requests(const std::string& version) {
        return service.requests(installer_path(version)).size();
    }
};

}  // namespace

TEST(UpdateVersions, ComparedWithTheRunningOne) {
    ASSERT_STREQ(cv::kAppVersion, "1.0.39");
    const struct {
        const char* version;
        bool newer;
    } cases[] = {
        {"1.0.39", false},     {"v1.0.40", true},  {"vv1.0.40", true},
        {" 1.0.40\t", true},   {"1.0.39.1", true}, {"1.1", true},
        {"1.0.40-beta", true}, {"+2", true},       {"1.0.39-0", false},
        {"1.0.39.0", false},   {"V1.0.40", false}, {"1.0.x", false},
        {"", false},           {"abc", false},     {"99999999999999999999.1", false},
        {"1..40", true},       {"1.0.38", false},  {"0.9.99", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(version_newer(c.version, cv::kAppVersion), c.newer) << '"' << c.version << '"';
    EXPECT_EQ(parse_version("1..40"), (std::vector<uint64_t>{1, 0, 40}));
    EXPECT_EQ(parse_version("2."), (std::vector<uint64_t>{2, 0}));
    EXPECT_EQ(parse_version("1.+"), (std::vector<uint64_t>{1, 0}));
}

TEST(UpdateManifest, ReadStrictly) {
    const std::string good =
        R"({"version":"1.0.40","notes":"n","url":"https://x/updates/a","signature":"s"})";
    auto m = parse_update_manifest(good);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->notes, "n");
    auto bare = parse_update_manifest(R"({"version":"1","url":"u","signature":"s","size":5})");
    ASSERT_TRUE(bare) << "no notes and an extra key";
    EXPECT_EQ(bare->notes, "");
    for (const std::string& bad : std::vector<std::string>{
             R"({"version":"1","notes":null,"url":"u","signature":"s"})",
             R"({"version":1.0,"url":"u","signature":"s"})",
             R"({"version":"1","url":"u"})",
             R"({"version":"1","url":"u","signature":"s","url":"v"})",
             "\xEF\xBB\xBF" + good,
             good + " {}",
             good + "x",
             "not json",
             "[]",
         }) {
        auto r = parse_update_manifest(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "bad_list") << bad;
    }
    EXPECT_TRUE(parse_update_manifest("\n " + good + " \n"));
}

TEST_F(Update, OnlyAddressesInTheManifestsFolder) {
    EXPECT_EQ(manifest_folder(), service.base_url() + "/updates/");
    const std::string base = service.base_url();
    const struct {
        std::string url;
        bool allowed;
    } cases[] = {
        {base + "/updates/setup", true},
        {base + "/updates/2/setup", true},
        {base + "/updates/./setup", true},
        {base + "/updates/old/../setup", true},
        {base + "/updates/setup?from=../../elsewhere", true},
        {base + "/updates/%2e%2e/updates/setup", true},
        {base + "/files/updates/setup", false},
        {base + "/Updates/setup", false},
        {base + "/updates", false},
        {base + "/updates/", false},
        {base + "/updates/old/..", false},
        {base + "/updates/.", false},
        {base + "/updates/../elsewhere/x", false},
        {base + "/updates/a/../../elsewhere/x", false},
        {base + "/updates//../elsewhere/x", false},
        {base + "/updates/./../elsewhere/x", false},
        {base + "/updates/%2e%2e/elsewhere/x", false},
        {base + "/updates/%2E%2E/elsewhere/x", false},
        {base + "/updates/.%2e/elsewhere/x", false},
        {base + "/updates/..%2felsewhere/x", false},
        {base + "/updates/..%2Felsewhere%2Fx", false},
        {base + "/updates%2f..%2felsewhere/x", false},
        {base + "/updates%2fsetup", false},
        {base + "/updates/%252e%252e/elsewhere/x", false},
        {base + "/updates/..\\elsewhere/x", false},
        {base + "/updates/..%5celsewhere/x", false},
        {base + "/updates/%2e%2e", false},
        {base + "@evil.example/updates/setup", false},
        {"http://evil.example/updates/setup", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(update_url_allowed(c.url), c.allowed) << c.url;
}

// The manifest is not signed: only the signature's trusted comment says
// which release an installer is. An old installer's signature once passed
// for any version the manifest named.
TEST_F(Update, TheSignedVersionDecidesAndAnOlderInstallerIsNotReplayed) {
    EXPECT_EQ(signed_release_version(offer("1.0.40").signature, keys().ours), "1.0.40");
    const struct {
        const char* what;
        std::string served_as, comment;
        const char* error;  // nullptr: installed
    } cases[] = {
        {"an old release served as a new one", "99.0.0", "version 1.0.1", "bad_sig"},
        {"our own release served as a new one", "99.0.0", "version 1.0.39", "bad_sig"},
        {"no version in the comment", "99.0.0", "corvanta release", "bad_sig"},
        {"the word alone", "99.0.0", "version", "bad_sig"},
        {"signed as exactly ours", "1.0.39.0", "version 1.0.39", "not_newer"},
        {"minisign's own style", "1.0.44", "timestamp:1760000000\tversion:1.0.44", nullptr},
        {"the same version spelt otherwise", "v1.0.45", "release version 1.0.45.0 of studio",
         nullptr},
    };
    size_t installed = 0;
    set_handover_hooks({[] {}, [] {},
                        [&](const std::vector<std::string>&) -> cv::Status {
                            ++installed;
                            return {};
                        }});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = installed;
        const WinUpd m = offer(c.served_as, 50'000, "ours", false, c.comment);
        auto got = download_update(m, keys().ours, false);
        auto prefetched = upd_prefetch();
        if (c.error) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.error);
            EXPECT_EQ(installer_requests(c.served_as), 0u) << "nothing is fetched";
            if (std::string_view(c.error) == "bad_sig") {
                ASSERT_FALSE(prefetched);
                EXPECT_EQ(prefetched.error(), c.error);
                auto r = upd_install(true);
                ASSERT_FALSE(r);
                EXPECT_EQ(r.error(), c.error);
            }
            EXPECT_EQ(installed, before);
            EXPECT_FALSE(fs::exists(setup_file_path(m)));
        } else {
            ASSERT_TRUE(got) << got.error();
            ASSERT_TRUE(prefetched) << prefetched.error();
            EXPECT_EQ(read_text(*got), read_text(t / ("setup-" + c.served_as)));
        }
    }
    // A trusted comment changed to name a newer release no longer verifies.
    WinUpd old = offer("1.0.1");
    std::string text = run("echo '" + old.signature + "' | base64 -d");
    const auto at = text.find("version 1.0.1");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 13, "version 99.0");
    old.signature = b64(text);
    old.version = "99.0";
    EXPECT_EQ(signed_release_version(old.signature, keys().ours), std::nullopt);
    auto r = download_update(old, keys().ours, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "bad_sig");
    EXPECT_EQ(signed_release_version(offer("1.0.40", 1000, "other").signature, keys().ours),
              std::nullopt)
        << "another key's comment";
}

TEST_F(Update, CheckAnswersNewerReleasesOnly) {
    WinUpd m = offer("1.0.40");
    m.version = " v1.0.40 ";
    m.notes = "Новое";
    serve_manifest(cv::json::dump(cv::json::to_json(m)));
    auto r = upd_check();
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->version, " v1.0.40 ");
    EXPECT_EQ((*r)->body, "Новое");
    auto sent = service.requests("updates/studio_linux.json");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Cache-Control"), "no-cache");
    EXPECT_EQ(sent[0].header("User-Agent"), "");
    EXPECT_EQ(sent[0].header("Authorization"), "");

    serve_manifest(R"({"version":"1.0.39","url":"u","signature":"s"})");
    r = upd_check();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());

    const struct {
        std::string body;
        uint16_t status;
        const char* error;
    } failures[] = {{"{}", 404, "none"}, {"oops", 500, "none"}, {"<html>", 200, "bad_list"}};
    for (const auto& f : failures) {
        serve_manifest(f.body, f.status);
        auto e = upd_check();
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error(), f.error) << f.status;
    }
    env.set("CV_API_BASE", "http://127.0.0.1:9");
    auto net = upd_check();
    ASSERT_FALSE(net);
    EXPECT_EQ(net.error(), "net");
}

// What the check can know without a download decides whether a release is
// offered: one that upd_install would refuse is the check's error.
TEST_F(Update, ACheckOffersOnlyAReleaseThatCanInstall) {
    const struct {
        const char* name;
        std::string served_as, who, comment;
        bool outside;
        const char* error;
    } cases[] = {
        {"an old release's signature", "99.0.0", "ours", "version 1.0.1", false, "bad_sig"},
        {"a stranger's signature", "1.0.41", "other", "version 1.0.41", false, "bad_sig"},
        {"an address outside the update folder", "1.0.42", "ours", "version 1.0.42", true,
         "bad_url"},
        {"a sound release", "1.0.43", "ours", "version 1.0.43", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WinUpd m = offer(c.served_as, 20'000, c.who, false, c.comment);
        if (c.outside) m.url = service.base_url() + "/elsewhere/corvanta_setup-" + c.served_as;
        serve_manifest(cv::json::dump(cv::json::to_json(m)));
        auto r = upd_check();
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r) << r.error();
            ASSERT_TRUE(r->has_value());
            EXPECT_EQ((*r)->version, c.served_as);
        }
        EXPECT_EQ(installer_requests(c.served_as), 0u) << "the check downloads nothing";
    }
}

// Downloads that overlap each have a partial file of their own. Served
// without a length, a download's only report with a total is its last one,
// made once the body is in its partial file: each is held there until all
// have come that far.
TEST_F(Update, OverlappingDownloadsKeepApart) {
    const WinUpd m = offer("1.0.44", 600'000, "ours", true);
    constexpr size_t kDownloads = 3;
    std::mutex gate_mu;
    std::condition_variable gate;
    std::set<std::thread::id> started;
    cv::set_event_sink([&](std::string_view name, const cv::Json& p, std::string_view) {
        if (name != "upd-progress" || p["total"].get<uint64_t>() == 0) return;
        std::unique_lock lock(gate_mu);
        started.insert(std::this_thread::get_id());
        gate.notify_all();
        // a bound only against a hang of the code under test
        gate.wait_for(lock, std::chrono::seconds(60), [&] { return started.size() >= kDownloads; });
    });
    std::vector<cv::Result<fs::path>> got(kDownloads, cv::fail("not run"));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kDownloads; ++i)
        threads.emplace_back([&, i] { got[i] = download_update(m, keys().ours, true); });
    for (auto& th : threads) th.join();
    cv::set_event_sink(nullptr);
    EXPECT_EQ(started.size(), kDownloads) << "every download had its body at once";
    for (const auto& r : got) {
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(read_text(*r), read_text(t / "setup-1.0.44"));
    }
    for (const auto& e : fs::directory_iterator(t / "tmp/CorvantaStudioUpdate"))
        EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << e.path();
}

TEST_F(Update, SignaturesOfBothKindsAndNothingElse) {
    const fs::path file = t / "setup";
    write_text(file, std::string(100'000, 'x') + "end");
    const std::string bytes = read_text(file);
    const std::string prehashed = keys().sign(file);
    const std::string legacy = keys().sign(file, "ours", true);
    const std::string stranger = keys().sign(file, "other");
    // The trusted comment edited after signing.
    std::string text = run("echo '" + prehashed + "' | base64 -d");
    const auto at = text.find("corvanta release");
    ASSERT_NE(at, std::string::npos);
    std::string edited = text;
    edited.replace(at, 8, "CORVANTA");
    std::string flipped = bytes;
    flipped[5000] ^= 1;
    const struct {
        const char* what;
        std::string data, sig, key;
        bool ok;
    } cases[] = {
        {"prehashed", bytes, prehashed, keys().ours, true},
        {"legacy", bytes, legacy, keys().ours, true},
        {"key with spaces around", bytes, prehashed, "  " + keys().ours + "\n", true},
        {"another key", bytes, stranger, keys().ours, false},
        {"checked with the other key", bytes, prehashed, keys().other, false},
        {"edited trusted comment", bytes, b64(edited), keys().ours, false},
        {"a flipped byte", flipped, prehashed, keys().ours, false},
        {"a flipped byte, legacy", flipped, legacy, keys().ours, false},
        {"signature not base64", bytes, "%%%", keys().ours, false},
        {"key not base64", bytes, prehashed, "%%%", false},
        {"signature of text only", bytes, b64("untrusted comment: x\n"), keys().ours, false},
        {"empty", bytes, "", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verify_update_signature(c.data, c.sig, c.key), c.ok) << c.what;
        write_text(t / "copy", c.data);
        EXPECT_EQ(verify_update_file(t / "copy", c.sig, c.key), c.ok) << c.what << " (file)";
    }
    // The release key this build trusts is a minisign key file of 152 characters.
    cv::testing::ScopedEnv none("CV_UPDATE_PUBKEY", std::nullopt);
    EXPECT_EQ(updater_public_key().size(), 152u);
    EXPECT_TRUE(run("echo '" + updater_public_key() + "' | base64 -d")
                    .starts_with("untrusted comment: minisign public key "));
}

TEST_F(Update, DownloadVerifiesThenKeepsOneInstaller) {
    fs::create_directories(t / "tmp/CorvantaStudioUpdate");
    write_text(t / "tmp/CorvantaStudioUpdate/Corvanta Studio Setup 1.0.40", "old release");
    write_text(t / "tmp/CorvantaStudioUpdate/error.txt", "earlier failure");
    write_text(t / "tmp/CorvantaStudioUpdate/notes.txt", "mine");
    const WinUpd m = offer("1.0.41-beta", 700'000);
    auto path = download_update(m, keys().ours, true);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, t / "tmp/CorvantaStudioUpdate/Corvanta Studio Setup 1.0.41beta");
    EXPECT_EQ(read_text(*path), read_text(t / "setup-1.0.41-beta"));
    EXPECT_EQ(fs::status(*path).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(fs::status(t / "tmp/CorvantaStudioUpdate").permissions() & fs::perms::all,
              fs::perms::owner_all);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(t / "tmp/CorvantaStudioUpdate"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Corvanta Studio Setup 1.0.41beta", "error.txt",
                                               "notes.txt"}));
    auto seen = progress();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().done, 700'000u);
    EXPECT_EQ(seen.back().total, 700'000u);
    for (const auto& p : seen) EXPECT_EQ(p.total, 700'000u);

    // Again: the kept copy, no request, one event.
    events.clear();
    ASSERT_TRUE(download_update(m, keys().ours, true));
    EXPECT_EQ(installer_requests("1.0.41-beta"), 1u);
    seen = progress();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].done, 700'000u);
    EXPECT_EQ(seen[0].total, 700'000u);

    // A kept copy changed on disk is fetched anew.
    std::string changed = read_text(*path);
    changed[10] ^= 1;
    write_text(*path, changed);
    ASSERT_TRUE(download_update(m, keys().ours, false));
    EXPECT_EQ(installer_requests("1.0.41-beta"), 2u);
    EXPECT_EQ(read_text(*path), read_text(t / "setup-1.0.41-beta"));
}

TEST_F(Update, WithoutALengthTheTotalComesLast) {
    const WinUpd m = offer("1.0.40", 400'000, "ours", true);
    ASSERT_TRUE(download_update(m, keys().ours, true));
    auto seen = progress();
    ASSERT_FALSE(seen.empty());
    for (size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i].total, 0u);
    EXPECT_EQ(seen.back().done, 400'000u);
    EXPECT_EQ(seen.back().total, 400'000u);
}

TEST_F(Update, NothingIsKeptOfAFailedDownload) {
    fs::create_directories(t / "tmp/CorvantaStudioUpdate");
    write_text(t / "tmp/CorvantaStudioUpdate/Corvanta Studio Setup 1.0.40", "old release");
    auto only_old = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(t / "tmp/CorvantaStudioUpdate"))
            names.push_back(e.path().filename().string());
        return names == std::vector<std::string>{"Corvanta Studio Setup 1.0.40"};
    };
    const WinUpd stranger = offer("1.0.41", 200'000, "other");
    auto r = download_update(stranger, keys().ours, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "bad_sig");
    EXPECT_TRUE(only_old());

    WinUpd missing = offer("1.0.42");
    missing.url = service.base_url() + "/updates/nothing-here";
    r = download_update(missing, keys().ours, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "net");
    EXPECT_TRUE(only_old());

    const WinUpd dropped = offer("1.0.43");
    cv::fake::ProgrammedReply drop;
    drop.drop = true;
    service.program(installer_path("1.0.43"), drop);
    r = download_update(dropped, keys().ours, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "net");
    EXPECT_TRUE(only_old());
}

TEST_F(Update, AFolderSomeoneElsePlacedIsNotUsed) {
    fs::create_directories(t / "elsewhere");
    fs::create_directory_symlink(t / "elsewhere", t / "tmp/CorvantaStudioUpdate");
    const WinUpd m = offer("1.0.40");
    auto r = download_update(m, keys().ours, false);
    ASSERT_FALSE(r);
    EXPECT_TRUE(fs::is_empty(t / "elsewhere"));
    EXPECT_EQ(installer_requests("1.0.40"), 0u);
}

TEST_F(Update, PrefetchOnlyNewerReleasesFromTheFolder) {
    serve_manifest(R"({"version":"1.0.39","url":"u","signature":"s"})");
    auto r = upd_prefetch();
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->has_value());

    WinUpd outside = offer("1.0.40");
    outside.url = service.base_url() + "/downloads/setup";
    serve_manifest(cv::json::dump(cv::json::to_json(outside)));
    r = upd_prefetch();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "bad_url");
    EXPECT_EQ(installer_requests("1.0.40"), 0u);

    offer("1.0.40");
    r = upd_prefetch();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->value_or(""), "1.0.40");
    EXPECT_TRUE(progress().empty());
    EXPECT_TRUE(fs::exists(t / "tmp/CorvantaStudioUpdate/Corvanta Studio Setup 1.0.40"));
}

TEST_F(Update, InstallHandsOverAndEnds) {
    std::mutex m;
    std::vector<std::vector<std::string>> started;
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> steps;
    auto step = [&](const char* what) {
        std::lock_guard lock(m);
        steps.emplace_back(what, std::chrono::steady_clock::now());
    };
    set_handover_hooks({[&] { step("cleanup"); }, [&] { step("end"); },
                        [&](const std::vector<std::string>& argv) -> cv::Status {
                            std::lock_guard lock(m);
                            started.push_back(argv);
                            return {};
                        }});
    auto wait_end = [&] {
        for (int i = 0; i < 300; ++i) {
            {
                std::lock_guard lock(m);
                if (!steps.empty() && steps.back().first == "end") return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();

    offer("1.0.40");
    ASSERT_TRUE(upd_prefetch());
    ASSERT_TRUE(upd_install(true));
    ASSERT_TRUE(wait_end());
    {
        std::lock_guard lock(m);
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0],
                  (std::vector<std::string>{
                      (t / "tmp/CorvantaStudioUpdate/Corvanta Studio Setup 1.0.40").string(),
                      "--update", "--dir", folder.string(), "--quiet"}));
        ASSERT_EQ(steps.size(), 2u);
        EXPECT_EQ(steps[0].first, "cleanup");
        EXPECT_GE(steps[1].second - steps[0].second, std::chrono::milliseconds(400));
    }
    EXPECT_EQ(installer_requests("1.0.40"), 1u) << "the prefetched copy is used";
    EXPECT_TRUE(progress().empty()) << "a quiet install shows no progress";

    // By hand: progress, no "--quiet".
    {
        std::lock_guard lock(m);
        steps.clear();
    }
    ASSERT_TRUE(upd_install(false));
    ASSERT_TRUE(wait_end());
    {
        std::lock_guard lock(m);
        EXPECT_EQ(started.back().size(), 4u);
    }
    ASSERT_EQ(progress().size(), 1u);

    // Nothing older or equal is ever installed; a start that fails keeps
    // the program running.
    {
        std::lock_guard lock(m);
        steps.clear();
    }
    serve_manifest(R"({"version":"1.0.39","url":"u","signature":"s"})");
    auto r = upd_install(false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "not_newer");
    offer("1.0.41");
    set_handover_hooks({[&] { step("cleanup"); }, [&] { step("end"); },
                        [](const std::vector<std::string>&) -> cv::Status {
                            return cv::fail("Permission denied");
                        }});
    r = upd_install(false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Permission denied");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::lock_guard lock(m);
    EXPECT_TRUE(steps.empty());
}

TEST_F(Update, TheInstallerRunsInASessionOfItsOwn) {
    // A stand-in installer that writes down its arguments and session.
    const fs::path log = t / "ran.txt";
    const fs::path script = t / "fake-setup";
    write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log.string() +
                           ".part'\nawk '{print $6}' /proc/$$/stat >> '" + log.string() +
                           ".part'\necho $$ >> '" + log.string() + ".part'\nmv '" + log.string() +
                           ".part' '" + log.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    std::atomic<bool> ended{false};
    set_handover_hooks({[] {}, [&] { ended = true; }, nullptr});
    // Signed as ours, the stand-in runs with the exact arguments.
    write_text(t / "setup-1.0.41", read_text(script));
    WinUpd signed_script{"1.0.41", "", service.base_url() + "/" + installer_path("1.0.41"),
                         keys().sign(t / "setup-1.0.41", "ours", false, "version 1.0.41")};
    cv::fake::ProgrammedReply reply;
    reply.body_file = (t / "setup-1.0.41").string();
    service.program(installer_path("1.0.41"), reply);
    serve_manifest(cv::json::dump(cv::json::to_json(signed_script)));
    ASSERT_TRUE(upd_install(true));
    for (int i = 0; i < 6000 && !fs::exists(log); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string ran = read_text(log);
    const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();
    auto lines = std::vector<std::string>();
    for (size_t at = 0; at < ran.size();) {
        size_t end = ran.find('\n', at);
        lines.push_back(ran.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 6u) << ran;
    EXPECT_EQ(lines[0], "--update");
    EXPECT_EQ(lines[1], "--dir");
    EXPECT_EQ(lines[2], folder.string());
    EXPECT_EQ(lines[3], "--quiet");
    EXPECT_EQ(lines[4], lines[5]) << "its session is its own";
    for (int i = 0; i < 6000 && !ended; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ended);
}

TEST_F(Update, TheLastErrorIsToldOnce) {
    const fs::path file = t / "tmp/CorvantaStudioUpdate/error.txt";
    EXPECT_EQ(upd_last_error(), std::nullopt);
    write_text(file, "  Не удалось заменить программу\n");
    EXPECT_EQ(upd_last_error(), "Не удалось заменить программу");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(upd_last_error(), std::nullopt);
    write_text(file, " \n\t ");
    EXPECT_EQ(upd_last_error(), std::nullopt);
    EXPECT_FALSE(fs::exists(file));
    write_text(file, "bad \xFF byte");
    EXPECT_EQ(upd_last_error(), std::nullopt);
    EXPECT_TRUE(fs::exists(file)) << "a file that is not text stays";
}
