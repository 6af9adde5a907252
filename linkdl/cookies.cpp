#include "linkdl/cookies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "core/files.h"
#include "core/folders.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "linkdl/chromium_cookies.h"
#include "linkdl/state.h"
#include "linkdl/url.h"
#include "platform/known_folders.h"

namespace cv::linkdl {

namespace {

struct Memory {
    std::mutex mu;
    bool loaded = false;
    std::map<std::string, std::string> sites;
};
Memory& memory() {
    static Memory m;
    return m;
}

fs::path cookies_file() {
    return linkdl_dir() / "cookies_from.json";
}

// Called with the lock held: the file is read once per process.
void load(Memory& m) {
    if (m.loaded) return;
    m.loaded = true;
    m.sites.clear();
    auto text = read_file(cookies_file());
    if (!text) return;
    auto parsed = json::parse(*text);
    if (!parsed || !parsed->is_object()) return;
    std::map<std::string, std::string> sites;
    for (auto it = parsed->begin(); it != parsed->end(); ++it) {
        if (it.key() == json::dup_mark()) continue;
        if (!it->is_string()) return;  // one wrong value spoils the whole file
        sites[it.key()] = it->get<std::string>();
    }
    m.sites = std::move(sites);
}

}  // namespace

std::vector<CookieBrowser> installed_cookie_browsers() {
    const auto home = platform::home_dir();
    const auto config = platform::xdg_config_home();
    struct Row {
        const char* name;
        const std::optional<fs::path>* base;
        const char* relative;
        bool named_by_path;  // outside the folder yt-dlp looks in: "name:<profile folder>"
    };
    // yt-dlp finds each browser's own folder by the name alone; a Flatpak's
    // or a Snap's copy lives elsewhere and is handed over as a path.
    const Row rows[] = {
        {"firefox", &home, ".mozilla/firefox", false},
        {"firefox", &home, ".var/app/org.mozilla.firefox/.mozilla/firefox", true},
        {"firefox", &home, "snap/firefox/common/.mozilla/firefox", true},
        {"edge", &config, "microsoft-edge", false},
        {"edge", &home, ".var/app/com.microsoft.Edge/config/microsoft-edge", true},
        {"brave", &config, "BraveSoftware/Brave-Browser", false},
        {"brave", &home, ".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser", true},
        {"opera", &config, "opera", false},
        {"vivaldi", &config, "vivaldi", false},
        {"chrome", &config, "google-chrome", false},
        {"chrome", &home, ".var/app/com.google.Chrome/config/google-chrome", true},
        {"chromium", &config, "chromium", false},
        {"chromium", &home, ".var/app/org.chromium.Chromium/config/chromium", true},
        {"chromium", &home, "snap/chromium/common/chromium", true},
    };
    std::vector<CookieBrowser> out;
    for (const auto& r : rows) {
        if (!*r.base || r.base->value().empty()) continue;
        fs::path profile = r.base->value() / r.relative;
        std::error_code ec;
        if (fs::symlink_status(profile, ec).type() == fs::file_type::not_found || ec) continue;
        std::string name = r.name;
        if (r.named_by_path) {
            const std::string path = profile.string();
            // "::" would start yt-dlp's container part.
            if (path.find("::") != std::string::npos) continue;
            name += ":" + path;
        }
        out.push_back({std::move(name), std::move(profile)});
    }
    return out;
}

std::optional<std::string> remembered_cookie_browser(std::string_view link) {
    const std::string site = link_site_key(link);
    auto& m = memory();
    std::lock_guard lock(m.mu);
    load(m);
    auto it = m.sites.find(site);
    if (it == m.sites.end()) return std::nullopt;
    return it->second;
}

void remember_cookie_browser(std::string_view link, const std::string& browser) {
    const std::string site = link_site_key(link);
    {
        auto& m = memory();
        std::lock_guard lock(m.mu);
        load(m);
        m.sites[site] = browser;
        Json all = Json::object();
        for (const auto& [k, v] : m.sites) all[k] = v;
        std::error_code ec;
        fs::create_directories(linkdl_dir(), ec);
        (void)write_file_direct(cookies_file(), json::dump(all));
    }
    app_log("linkdl: " + site + " — вход из браузера " + browser);
}

LentCookies::LentCookies(LentCookies&& other) noexcept
    : args(std::move(other.args)), unread(std::move(other.unread)), file(std::move(other.file)) {
    other.file.clear();
}

LentCookies::~LentCookies() {
    if (file.empty()) return;
    std::error_code ec;
    fs::remove(file, ec);
}

namespace {

// The folder of the lent cookie files, owner-only.
std::optional<fs::path> cookie_folder() {
    const fs::path folder = linkdl_dir() / "cookies";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::nullopt;
    ::chmod(folder.c_str(), 0700);
    return folder;
}

// The text in a new owner-only file of the folder; its path, or none.
std::optional<fs::path> write_cookie_file(const std::string& text) {
    auto folder = cookie_folder();
    if (!folder) return std::nullopt;
    std::string name = (*folder / "lent-XXXXXX").string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string_view rest = text;
    bool ok = true;
    while (ok && !rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) rest.remove_prefix(static_cast<size_t>(n));
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(name.c_str());
        return std::nullopt;
    }
    return fs::path(name);
}

}  // namespace

LentCookies lend_browser_cookies(const std::string& browser, std::string_view link) {
    LentCookies lent;
    if (!is_chromium_family(browser)) {
        // yt-dlp's own reading: Firefox's store.
        lent.args = {"--cookies-from-browser", browser};
        return lent;
    }
    // A Chromium store this program cannot read, yt-dlp cannot either: it
    // would end in a Python traceback (a corrupt or empty store, a pipe, a
    // dead link), so it is never handed one.
    auto store = chromium_store_of(browser);
    if (!store) {
        lent.unread = "no cookie store in the profile";
        return lent;
    }
    auto cookies = read_chromium_cookies(*store, link_request_host(link));
    if (!cookies) {
        lent.unread = cookies.error();
        return lent;
    }
    auto file = write_cookie_file(netscape_cookie_text(*cookies));
    if (!file) {
        lent.unread = "the cookie file could not be written";
        return lent;
    }
    lent.file = *file;
    lent.args = {"--cookies", path_to_string(*file)};
    return lent;
}

void remove_lent_cookie_files() {
    std::error_code ec;
    for (fs::directory_iterator it(linkdl_dir() / "cookies", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code e2;
        if (it->path().filename().string().starts_with("lent-") && it->is_regular_file(e2))
            fs::remove(it->path(), e2);
    }
}

bool ytdlp_cookies_unreadable(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        const std::string low = to_lower(line);
        if (low.find("failed to decrypt cookie") != std::string::npos ||
            low.find("cannot decrypt") != std::string::npos)
            return true;
    }
    return false;
}

void reset_cookie_memory_for_tests() {
    auto& m = memory();
    std::lock_guard lock(m.mu);
    m.loaded = false;
    m.sites.clear();
}

}  // namespace cv::linkdl
