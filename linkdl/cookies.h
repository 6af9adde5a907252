#pragma once
// Browser cookies for yt-dlp: the installed browsers in the order they are
// tried, and the browser that last worked for each site, kept in
// cookies_from.json (site key -> browser name) of the downloader folder.
// yt-dlp reads the cookie stores itself; no cookie passes through here.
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

// The memory is read again from the file at the next use.
void reset_cookie_memory_for_tests();

}  // namespace cv::linkdl
