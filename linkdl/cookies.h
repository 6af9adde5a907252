#pragma once
// Browser cookies for yt-dlp: the installed browsers in the order they are
// tried, the browser that last worked for each site, kept in
// cookies_from.json (site key -> browser name) of the downloader folder,
// and how a browser's cookies reach yt-dlp: a Chromium-family store is read
// here (chromium_cookies.h) and the site's cookies handed over in a cookie
// file of their own, since a yt-dlp older than the store's layout fails on
// every value; Firefox's store yt-dlp reads itself.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::linkdl {

struct CookieBrowser {
    std::string
        name;  // as yt-dlp's --cookies-from-browser takes it: "chromium", "firefox:<folder>"
    std::filesystem::path profile;
};
// Firefox, Edge, Brave, Opera, Vivaldi, Chrome and Chromium whose profile
// folder exists: ~/.mozilla/firefox and the Chromium family's folders in the
// XDG config folder, where yt-dlp itself looks for them by name, then the
// Flatpak (~/.var/app/<id>/...) and Snap (~/snap/<name>/common/...) copies
// of each, named to yt-dlp by their folder.
std::vector<CookieBrowser> installed_cookie_browsers();

// The browser remembered for the link's site, or none.
std::optional<std::string> remembered_cookie_browser(std::string_view link);
// Sets the site's browser and writes the whole memory to cookies_from.json
// (in place; a failed write is ignored), then logs it.
void remember_cookie_browser(std::string_view link, const std::string& browser);

// A browser's cookies lent to one yt-dlp run for a link.
class LentCookies {
  public:
    LentCookies() = default;
    LentCookies(LentCookies&& other) noexcept;
    LentCookies& operator=(LentCookies&&) = delete;
    ~LentCookies();  // the cookie file goes with it

    // "--cookies <file>" with the host's cookies read from a Chromium-family
    // store, "--cookies-from-browser <browser>" for Firefox; none when the
    // store could not be read.
    std::vector<std::string> args;
    // Why the program could not read the browser's store (none there, not
    // a database, values no password opens); empty when it read it, or the
    // store is yt-dlp's to read.
    std::string unread;
    std::filesystem::path file;
};
// The arguments for `browser`'s cookies of `link`'s site; the file is
// owner-only in the downloader folder's "cookies" folder.
LentCookies lend_browser_cookies(const std::string& browser, std::string_view link);

// The lent cookie files a run ended without its clean-up (a kill) left:
// called as the downloader starts, before any run lends one.
void remove_lent_cookie_files();

// yt-dlp's warnings that it could not decrypt a browser's cookies.
bool ytdlp_cookies_unreadable(const std::vector<std::string>& stderr_lines);

// The memory is read again from the file at the next use.
void reset_cookie_memory_for_tests();

}  // namespace cv::linkdl
