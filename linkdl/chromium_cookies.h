#pragma once
// The cookies of a Chromium-family browser (Chromium, Chrome, Edge, Brave,
// Opera, Vivaldi) read from its own store on Linux: the profile's "Cookies"
// SQLite database, each value decrypted the way the browser encrypts it
// ("v10": AES-128-CBC under the fixed "peanuts" password; "v11": under the
// password the browser keeps in the desktop's secret service, else the
// empty one), the SHA-256 of its domain that a store of meta version 24 or
// later puts in front of a value checked and taken off. A yt-dlp older than
// that layout cannot read such a store: the downloader hands it the site's
// cookies in a Netscape cookie file instead.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace cv::linkdl {

struct StoreCookie {
    std::string domain;  // as the store keeps it: ".site.com" for the site and its sub-domains
    std::string name;
    std::string value;
    std::string path;
    int64_t expires = 0;  // Unix seconds; 0 for a cookie of the session
    bool secure = false;
    bool http_only = false;
};

// The store of a browser name as the downloader offers it to yt-dlp
// ("chromium", "chrome", "edge", "brave", "opera", "vivaldi", or one of
// them with ":<profile folder>"): the most recently written "Cookies" of
// its profiles, and the name of its secret-service password ("Chromium",
// "Chrome", "Brave"). None for another browser or when no store is there.
struct ChromiumStore {
    std::filesystem::path database;
    std::string keyring_name;
};
std::optional<ChromiumStore> chromium_store_of(std::string_view browser);
// Whether the browser name (with or without ":<profile folder>") is one of
// the Chromium family, whose store this program reads and yt-dlp is never given.
bool is_chromium_family(std::string_view browser);

// Every cookie of the store a browser sends to `host` (lower-case ASCII):
// the host's own, and a domain cookie of the host or a domain above it;
// never one of a sibling host under the same last two labels. Errors (a text for the log):
// the store cannot be read, or a value of the site's cannot be decrypted
// with any password the browser could have used.
Result<std::vector<StoreCookie>> read_chromium_cookies(const ChromiumStore& store,
                                                       std::string_view host);

// The cookies as a Netscape cookie file (what yt-dlp's --cookies reads);
// a cookie whose text would break a line is left out.
std::string netscape_cookie_text(const std::vector<StoreCookie>& cookies);

// The browser's secret-service password is looked up through this (tests
// give their own; none: the desktop's secret service).
using KeyringLookup = std::optional<std::string> (*)(std::string_view keyring_name);
void set_keyring_lookup_for_tests(KeyringLookup lookup);

}  // namespace cv::linkdl
