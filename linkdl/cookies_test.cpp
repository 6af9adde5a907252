// A signed-in browser's cookies reaching a site that lets in nobody else:
// a store Debian's Chromium itself wrote (headless, visiting the test's host
// that sets the cookie), read by the program and handed to Debian's yt-dlp,
// which cannot read that store's layout itself; ffprobe and the download
// carry the cookie too. A store whose values nothing can decrypt is told as
// such, never as the site asking for a sign-in.
#include "linkdl/cookies.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <functional>
#include <random>
#include <set>
#include <sstream>

#include "core/files.h"
#include "core/folders.h"
#include "linkdl/chromium_cookies.h"
#include "linkdl/commands.h"
#include "linkdl/probe.h"
#include "linkdl/state.h"
#include "linkdl/test_support.h"
#include "linkdl/url.h"
#include "platform/gio_session.h"

namespace cv::linkdl {
namespace {

using namespace test;
using namespace std::chrono_literals;

bool has_chromium() {
    return fs::exists("/usr/bin/chromium");
}

// A host on which "/login" signs the visitor in (a session id and a
// second, HttpOnly cookie) and "/flip/plain.mp4" answers only with it.
struct SignedInSite : ::testing::Test {
    LinkHome home;
    std::string sid, media, url;
    fs::path profile;
    void SetUp() override {
        if (!has_chromium()) GTEST_SKIP() << "no Chromium here";
        std::random_device rd;
        sid = "s" + std::to_string(rd()) + std::to_string(rd());
        cv::testing::FakeFile login = served("<!doctype html><html><body>Вы вошли</body></html>");
        login.content_type = "text/html";
        login.headers = {"Set-Cookie: sid=" + sid + "; Max-Age=86400; Path=/",
                         "Set-Cookie: theme=dark; Max-Age=86400; Path=/; HttpOnly"};
        home.host.put("/login", login);
        media = write_progressive_mp4(home.tmp / "plain.mp4");
        ASSERT_FALSE(media.empty());
        cv::testing::FakeFile clip = served(media);
        clip.required_cookie = "sid=" + sid;
        home.host.put("/flip/plain.mp4", clip);
        url = home.host.base() + "/flip/plain.mp4";
        // Chromium's own profile in the XDG config folder, written by the
        // browser as it shuts down after the visit.
        profile = home.tmp / "xdg" / "chromium";
        const std::string cmd = "HOME='" + (home.tmp / "home").string() + "' XDG_CONFIG_HOME='" +
                                (home.tmp / "xdg").string() +
                                "' timeout 120 chromium --headless --no-sandbox --disable-gpu "
                                "--no-first-run --password-store=basic --user-data-dir='" +
                                profile.string() + "' --dump-dom '" + home.host.base() +
                                "/login' >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ASSERT_TRUE(fs::exists(profile / "Default" / "Cookies"));
        home.place_tools("/usr/bin/yt-dlp");
    }
    // Whether some request of ffmpeg's (it alone asks for "Icy-MetaData")
    // for the clip carried the session cookie.
    bool ffmpeg_asked_with_cookie() const {
        for (const auto& r : home.host.requests_for("/flip/plain.mp4")) {
            bool by = false, with = false;
            for (const auto& [name, value] : r.headers) {
                by = by || name == "Icy-MetaData";
                with = with || (name == "Cookie" && value.find("sid=" + sid) != std::string::npos);
            }
            if (by && with) return true;
        }
        return false;
    }
};

int64_t meta_version(const fs::path& db) {
    sqlite3* raw = nullptr;
    int64_t v = -1;
    if (sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(raw, "SELECT value FROM meta WHERE key='version'", -1, &s,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            v = std::atoll(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
    }
    sqlite3_close(raw);
    return v;
}

TEST_F(SignedInSite, TheStoreChromiumWroteLetsTheProbeFfprobeAndTheDownloadIn) {
    // Today's layout, which Debian's yt-dlp reads as garbage.
    EXPECT_GE(meta_version(profile / "Default" / "Cookies"), 24);
    auto store = chromium_store_of("chromium");
    ASSERT_TRUE(store);
    auto cookies = read_chromium_cookies(*store, link_request_host(url));
    ASSERT_TRUE(cookies) << cookies.error();
    std::map<std::string, std::string> values;
    for (const auto& c : *cookies) values[c.name] = c.value;
    EXPECT_EQ(values["sid"], sid);
    EXPECT_EQ(values["theme"], "dark");

    auto probe = linkdl_probe(url);
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_EQ(remembered_cookie_browser(url), "chromium");
    // ffprobe read the clip with the cookie, so its picture is offered.
    ASSERT_FALSE(probe->qualities.empty());
    EXPECT_EQ(probe->qualities.front().h, 180u);
    EXPECT_TRUE(ffmpeg_asked_with_cookie());

    auto item = enqueue_link_download(probe->key, opts_of());
    ASSERT_TRUE(item);
    const LdItem done = wait_final(item->id);
    ASSERT_EQ(done.state, "done") << done.err << " " << done.why;
    EXPECT_EQ(read_file(done.path).value_or(""), media);
    // The lent cookies lived only as long as each run.
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(linkdl_dir() / "cookies", ec));
}

// The values encrypted again as "v11", under a password of the desktop's
// secret service, as Chromium does where one runs.
void reencrypt_as_v11(const fs::path& db, const std::string& password) {
    unsigned char key[16];
    PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()),
                           reinterpret_cast<const unsigned char*>("saltysalt"), 9, 1, 16, key);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    std::vector<std::tuple<int64_t, std::string, std::string>> rows;  // rowid, host, value
    unsigned char v10[16];
    PKCS5_PBKDF2_HMAC_SHA1("peanuts", 7, reinterpret_cast<const unsigned char*>("saltysalt"), 9, 1,
                           16, v10);
    auto crypt = [](const unsigned char* k, std::string_view in, bool enc) {
        unsigned char iv[16];
        std::fill(std::begin(iv), std::end(iv), ' ');
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, k, iv, enc ? 1 : 0);
        std::string out(in.size() + 32, '\0');
        int n = 0, m = 0;
        auto* o = reinterpret_cast<unsigned char*>(out.data());
        EVP_CipherUpdate(ctx, o, &n, reinterpret_cast<const unsigned char*>(in.data()),
                         static_cast<int>(in.size()));
        EVP_CipherFinal_ex(ctx, o + n, &m);
        EVP_CIPHER_CTX_free(ctx);
        out.resize(static_cast<size_t>(n + m));
        return out;
    };
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(raw, "SELECT rowid, encrypted_value FROM cookies", -1, &s, nullptr),
        SQLITE_OK);
    while (sqlite3_step(s) == SQLITE_ROW) {
        std::string ev(static_cast<const char*>(sqlite3_column_blob(s, 1)),
                       static_cast<size_t>(sqlite3_column_bytes(s, 1)));
        ASSERT_EQ(ev.substr(0, 3), "v10");
        rows.emplace_back(sqlite3_column_int64(s, 0), "", crypt(v10, ev.substr(3), false));
    }
    sqlite3_finalize(s);
    ASSERT_EQ(sqlite3_prepare_v2(raw, "UPDATE cookies SET encrypted_value=? WHERE rowid=?", -1, &s,
                                 nullptr),
              SQLITE_OK);
    for (const auto& [rowid, host, plain] : rows) {
        const std::string v11 = "v11" + crypt(key, plain, true);
        sqlite3_bind_blob(s, 1, v11.data(), static_cast<int>(v11.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 2, rowid);
        ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_close(raw);
}

struct KeyringGuard {
    ~KeyringGuard() { set_keyring_lookup_for_tests(nullptr); }
};

TEST_F(SignedInSite, AStoreNothingCanDecryptIsToldAsSuchNotAsASignIn) {
    KeyringGuard guard;
    reencrypt_as_v11(profile / "Default" / "Cookies", "keyring secret");
    // With the secret service's password the values open.
    set_keyring_lookup_for_tests([](std::string_view name) -> std::optional<std::string> {
        return name == "Chromium" ? std::optional<std::string>("keyring secret") : std::nullopt;
    });
    auto store = chromium_store_of("chromium");
    ASSERT_TRUE(store);
    auto cookies = read_chromium_cookies(*store, link_request_host(url));
    ASSERT_TRUE(cookies) << cookies.error();
    ASSERT_FALSE(cookies->empty());
    for (const auto& c : *cookies)
        if (c.name == "sid") {
            EXPECT_EQ(c.value, sid);
        }

    // Without it neither the program nor this yt-dlp reads them: the probe
    // says so, and what would help.
    set_keyring_lookup_for_tests(
        [](std::string_view) -> std::optional<std::string> { return std::nullopt; });
    EXPECT_FALSE(read_chromium_cookies(*store, link_request_host(url)));
    auto probe = linkdl_probe(url);
    ASSERT_FALSE(probe);
    auto reply = json::parse(probe.error());
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["err"], "cookies");
    EXPECT_EQ((*reply)["err_text"], link_error_message("cookies"));
    EXPECT_EQ(remembered_cookie_browser(url), std::nullopt);
}

// The desktop bus module's secret-service lookup: an item nobody stored
// (or no service at all, as on a machine without a desktop) is none, at once.
TEST(SecretService, AnItemNobodyStoredIsNone) {
    auto gio = platform::gio_table();
    ASSERT_TRUE(gio) << gio.error();
    EXPECT_EQ((*gio)->secret_password("com.dravell.corvantastudio.test.none",
                                      {{"application", "no such program"}}),
              std::nullopt);
}

// A Chromium store nobody can read (not a database, empty, a pipe, a dead
// link) is never handed to yt-dlp, which ends in a Python traceback on each:
// a site that wants a sign-in is told as the cookies nobody could read, not
// as the sign-in the user may well have, nor as an unknown failure.
TEST(UnreadableStore, IsToldAsSuchNotAsASignInNorATraceback) {
    LinkHome home;
    const std::string media = write_progressive_mp4(home.tmp / "plain.mp4");
    ASSERT_FALSE(media.empty());
    cv::testing::FakeFile clip = served(media);
    clip.required_cookie = "sid=1";
    home.host.put("/plain.mp4", clip);
    home.place_tools("/usr/bin/yt-dlp");
    const fs::path store = home.tmp / "xdg" / "chromium" / "Default" / "Cookies";
    fs::create_directories(store.parent_path());
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const std::vector<Case> cases = {
        {"not a database", [&] { ASSERT_TRUE(write_file_direct(store, std::string(8192, 'x'))); }},
        {"0 bytes", [&] { ASSERT_TRUE(write_file_direct(store, "")); }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0); }},
        {"a dead link", [&] { fs::create_symlink(home.tmp / "gone", store); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove(store, ec);
        c.make();
        reset_cookie_memory_for_tests();
        auto probe = linkdl_probe(home.host.base() + "/plain.mp4?case=" + std::to_string(++n));
        ASSERT_FALSE(probe) << c.name;
        auto reply = json::parse(probe.error());
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ((*reply)["err"], "cookies") << c.name << ": " << probe.error();
        EXPECT_EQ((*reply)["why"], "") << c.name;
    }
}

// yt-dlp gets the cookies a browser would send to the link's host, and no
// other site's: not those of other hosts that share its last two labels
// (every ".co.uk" site, every address ending in ".0.1").
TEST(LentCookies, OnlyTheLinksHostsCookiesAreLentInAnOwnerOnlyFileThatGoesWithThem) {
    LinkHome home;
    const fs::path root = home.tmp / "profile";
    write_plain_cookie_store(root / "Default" / "Cookies", {{".example.co.uk", "site", "v"},
                                                            {"www.example.co.uk", "host", "v"},
                                                            {".co.uk", "above", "v"},
                                                            {".other.co.uk", "sibling", "v"},
                                                            {"mail.example.co.uk", "subhost", "v"},
                                                            {"127.0.0.1", "local", "v"},
                                                            {"192.168.0.1", "router", "v"}});
    struct Case {
        std::string link;
        std::set<std::string> names;
    };
    for (const auto& c : std::vector<Case>{
             {"https://www.example.co.uk/watch?v=1", {"site", "host", "above"}},
             {"http://127.0.0.1:8080/clip.mp4", {"local"}},
         }) {
        fs::path file;
        {
            const LentCookies lent = lend_browser_cookies("chromium:" + root.string(), c.link);
            ASSERT_EQ(lent.args.size(), 2u) << c.link;
            EXPECT_EQ(lent.args[0], "--cookies");
            file = lent.file;
            struct stat st {};
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            auto text = read_file(file);
            ASSERT_TRUE(text);
            std::set<std::string> names;
            std::istringstream lines(*text);
            // domain, flag, path, secure, expiry, name, value
            for (std::string line; std::getline(lines, line);) {
                if (line.starts_with("# ")) continue;
                std::istringstream fields(line);
                std::string field;
                for (int i = 0; i < 6; ++i) std::getline(fields, field, '\t');
                names.insert(field);
            }
            EXPECT_EQ(names, c.names) << c.link;
        }
        EXPECT_FALSE(fs::exists(file)) << c.link;
    }
}

// A run killed while yt-dlp held its cookie file never removed it: the
// next start of the downloader does, whatever its age.
TEST(LentCookies, AFileAKilledRunLeftGoesWhenTheDownloaderStarts) {
    LinkHome home;
    const fs::path left = linkdl_dir() / "cookies" / "lent-Ab12Cd";
    fs::create_directories(left.parent_path());
    ASSERT_TRUE(write_file_direct(
        left, "# Netscape HTTP Cookie File\n.example.com\tTRUE\t/\tFALSE\t0\tsid\tsecret\n"));
    reset_link_state_for_tests();
    link_downloader_state();
    EXPECT_FALSE(fs::exists(left));
}

TEST(NetscapeCookies, LinesAsYtdlpReadsThemAndNothingThatBreaksALine) {
    std::vector<StoreCookie> cookies = {
        {".example.com", "sid", "a b", "/", 1900000000, true, false},
        {"www.example.com", "pref", "x", "/w", 0, false, true},
        {".example.com", "bad", "line\nbreak", "/", 0, false, false},
        {".example.com", "", "nameless", "/", 0, false, false},
    };
    EXPECT_EQ(netscape_cookie_text(cookies),
              "# Netscape HTTP Cookie File\n"
              ".example.com\tTRUE\t/\tTRUE\t1900000000\tsid\ta b\n"
              "#HttpOnly_www.example.com\tFALSE\t/w\tFALSE\t0\tpref\tx\n");
}

}  // namespace
}  // namespace cv::linkdl
