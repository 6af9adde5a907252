#include "modules/manifest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <system_error>

#include "core/files.h"
#include "core/text.h"
#include "modules/locations.h"

namespace cv::modules {

bool is_module_id(std::string_view id) {
    return std::find(kInstallOrder.begin(), kInstallOrder.end(), id) != kInstallOrder.end();
}

bool is_generation_tier(std::string_view id) {
    return tier_index(id).has_value();
}

std::optional<size_t> tier_index(std::string_view id) {
    for (size_t i = 0; i < kTierOrder.size(); ++i)
        if (kTierOrder[i] == id) return i;
    return std::nullopt;
}

namespace {

std::optional<uint64_t> parse_size(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::string> parse_digest(std::string_view s) {
    if (s.size() != 64) return std::nullopt;
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    return out;
}

std::optional<ModuleFileEntry> parse_item(const std::vector<std::string_view>& f,
                                          std::string_view base) {
    ModuleFileEntry e;
    if (!is_module_id(f[1])) return std::nullopt;
    e.group = std::string(f[1]);
    if (f[2].empty()) return std::nullopt;
    e.target = std::string(f[2]);
    std::replace(e.target.begin(), e.target.end(), '\\', '/');
    if (e.target.find("..") != std::string::npos || e.target.find(':') != std::string::npos ||
        e.target.front() == '/')
        return std::nullopt;
    std::string_view url = f[3];
    if (url.size() >= 8 && url.starts_with("https://")) {
        e.url = std::string(url);
    } else {
        if (url.find("://") != std::string_view::npos || url.find("..") != std::string_view::npos)
            return std::nullopt;
        e.url = std::string(base) + std::string(url);
    }
    auto size = parse_size(f[4]);
    if (!size) return std::nullopt;
    e.size = *size;
    auto digest = parse_digest(f[5]);
    if (!digest) return std::nullopt;
    e.sha256 = std::move(*digest);
    e.extract = f[6] == "x";
    e.zip = f[6] == "zip";
    return e;
}

}  // namespace

std::optional<ModulesList> parse_modules_list(std::string_view text, std::string_view base) {
    std::optional<std::string> version;
    std::vector<ModuleFileEntry> entries;
    std::vector<std::string_view> fields;
    for_each_line(text, [&](std::string_view line) {
        split_view(line, '\t', fields);
        if (fields.size() < 2 || fields[0].size() != 1) return;
        if (fields[0] == "v") {
            version = std::string(fields[1]);
        } else if (fields[0] == "i" && fields.size() >= 7) {
            if (auto e = parse_item(fields, base)) entries.push_back(std::move(*e));
        }
    });
    if (!version || entries.empty()) return std::nullopt;
    return ModulesList{std::move(*version), std::move(entries)};
}

namespace {
std::mutex& override_mutex() {
    static std::mutex m;
    return m;
}
struct GenOverride {
    std::string text;
    std::string base;
};
std::optional<GenOverride>& gen_override() {
    static std::optional<GenOverride> value;
    return value;
}
}  // namespace

void set_gen_list_override(std::optional<std::string> text, std::string base) {
    std::lock_guard lock(override_mutex());
    if (text)
        gen_override() = GenOverride{std::move(*text), std::move(base)};
    else
        gen_override().reset();
}

// The generation tiers run on packages built for one system, so they come from
// the service's list for this one (the Windows list's runtime and wheels cannot
// run here); none there means generation is not offered.
std::vector<ModuleFileEntry> merge_musicgen_list(std::vector<ModuleFileEntry> entries) {
    std::optional<ModulesList> stand_in;
    {
        std::lock_guard lock(override_mutex());
        if (gen_override())
            stand_in = parse_modules_list(gen_override()->text, gen_override()->base);
    }
    std::vector<ModuleFileEntry> gen;
    std::erase_if(entries, [&](ModuleFileEntry& e) {
        if (!is_generation_tier(e.group)) return false;
        if (!stand_in) gen.push_back(std::move(e));
        return true;
    });
    if (stand_in) gen = std::move(stand_in->entries);
    for (auto& e : gen) entries.push_back(std::move(e));
    return entries;
}

ModulesList read_modules_list(const fs::path& data_root, std::string_view base) {
    std::optional<ModulesList> list;
    // The worker never stores a list past its size cap; a larger file is not ours.
    std::error_code ec;
    const auto stored = data_root / "modules_list.txt";
    if (auto size = fs::file_size(stored, ec); !ec && size <= kMaxStoredListBytes)
        if (auto text = read_file(stored); text && is_valid_utf8(*text))
            list = parse_modules_list(*text, base);
    if (!list) list = parse_modules_list(builtin_base_list_text(), base);
    if (!list) list = ModulesList{};
    list->entries = merge_musicgen_list(std::move(list->entries));
    return std::move(*list);
}

fs::path want_marker(const fs::path& data_root, std::string_view id) {
    return data_root / (std::string(id) + ".want");
}
fs::path pause_marker(const fs::path& data_root, std::string_view id) {
    return data_root / (std::string(id) + ".pause");
}

bool module_wanted(const fs::path& data_root, std::string_view id) {
    if (!is_generation_tier(id)) return true;
    std::error_code ec;
    return fs::exists(want_marker(data_root, id), ec);
}

bool module_file_installed(const fs::path& data_root, const ModuleFileEntry& entry,
                           const InstalledFiles& record) {
    std::error_code ec;
    const bool musicgen = entry.target.size() >= 9 && entry.target.starts_with("musicgen/");
    if (!musicgen) {
        auto it = record.find(entry.target);
        if (it == record.end() || it->second != entry.sha256) return false;
        const fs::path target = data_root / fs::path(entry.target);
        // An archive unpacks to a folder; a plain file must still be whole.
        if (entry.zip) return fs::exists(target, ec);
        if (!fs::is_regular_file(target, ec)) return false;
        auto size = fs::file_size(target, ec);
        return !ec && size == entry.size;
    }
    fs::path path = musicgen_module_path(data_root, entry.target);
    if (entry.extract) {
        if (musicgen_dev_env()) return true;
        auto text = read_file(path);
        if (!text) return false;
        return trim_space(*text) == entry.sha256;
    }
    if (!fs::is_regular_file(path, ec)) return false;
    auto size = fs::file_size(path, ec);
    return !ec && size == entry.size;
}

std::vector<std::string> module_extract_folders(const std::vector<ModuleFileEntry>& entries,
                                                std::string_view id) {
    std::vector<std::string> out;
    for (const auto& e : entries) {
        if (e.group != id || !e.extract || !e.target.starts_with("musicgen/")) continue;
        std::string_view rest = std::string_view(e.target).substr(9);
        out.emplace_back(rest.substr(0, rest.find('/')));
    }
    return out;
}

std::string sha256_hex(const unsigned char (&digest)[32]) {
    static const char* hex = "0123456789abcdef";
    std::string out(64, '0');
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    return out;
}

std::string sha256_of(std::string_view bytes) {
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    return sha256_hex(digest);
}

}  // namespace cv::modules
