#include "sfx/metadata.h"

#include <chrono>
#include <iostream>
#include <system_error>

#include "core/files.h"
#include "core/folders.h"
#include "core/text.h"
#include "sfx/key_migration.h"

namespace cv::sfx {

namespace fs = std::filesystem;

namespace {

// The record of the older sfx_tags.json (read only).
struct OldMetadata {
    std::vector<CategorySettings> categories;
    std::map<std::string, std::vector<std::string>> associations;
};
inline auto json_record(OldMetadata*) {
    using namespace json;
    return record<OldMetadata>("OldMetadata",
                               field("categories", &OldMetadata::categories, required),
                               field("associations", &OldMetadata::associations, required));
}

std::optional<fs::path> data_file(const std::string& name) {
    auto dir = app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / name;
}

std::optional<fs::path> section_file(Section section) {
    return data_file(section == Section::music ? "music_data.json" : "sfx_data_v2.json");
}

// Missing, unreadable or not UTF-8 all count as the empty text.
std::string text_of(const fs::path& path) {
    auto text = read_file(path);
    if (!text || !is_valid_utf8(*text)) return {};
    return std::move(*text);
}

template <class T>
std::optional<T> read_record(const std::string& text) {
    auto r = json::decode_text<T>(text);
    if (!r) return std::nullopt;
    return std::move(*r);
}

bool entry_is_there(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

SfxMetadata starter_sfx_metadata() {
    SfxMetadata m;
    m.folders.push_back({"Избранное", "#ffffff", "\u2B50", ""});
    m.tags.push_back({"Удары", "#ff4f4f", "", ""});
    m.tags.push_back({"Свуши", "#4fffa3", "", ""});
    return m;
}

Json sfx_metadata_value(const SfxMetadata& m) {
    Json v = json::to_json(m);
    if (m.names.empty()) v.erase("names");
    return v;
}

std::string sfx_metadata_text(const SfxMetadata& m) {
    return sfx_metadata_value(m).dump(2, ' ', false, Json::error_handler_t::replace);
}

SfxMetadata load_sfx_metadata(Section section) {
    ensure_exact_sound_keys();
    auto file = section_file(section);
    if (!file) return section == Section::music ? SfxMetadata{} : starter_sfx_metadata();
    if (section == Section::music || entry_is_there(*file))
        return read_record<SfxMetadata>(text_of(*file)).value_or(SfxMetadata{});
    auto old_file = data_file("sfx_tags.json");
    if (old_file && entry_is_there(*old_file)) {
        std::cout << "Migrating old SFX categories to Folders..." << std::endl;
        if (auto old = read_record<OldMetadata>(text_of(*old_file))) {
            SfxMetadata m;
            m.folders = std::move(old->categories);
            m.folder_associations = std::move(old->associations);
            return m;
        }
    }
    return starter_sfx_metadata();
}

Status save_sfx_metadata(const SfxMetadata& m, Section section) {
    ensure_exact_sound_keys();
    auto file = section_file(section);
    if (!file) return fail("нет папки данных");
    // A file that is there but does not read (damaged, or written by a newer
    // version) is kept aside rather than lost under the new text.
    if (entry_is_there(*file) && !read_record<SfxMetadata>(text_of(*file)))
        keep_aside_unreadable(*file);
    std::error_code ec;
    fs::create_directories(file->parent_path(), ec);
    return write_file_atomic(*file, sfx_metadata_text(m));
}

Result<fs::path> sfx_covers_path() {
    auto dir = app_data_dir();
    if (!dir) return fail("нет папки данных");
    fs::path covers = *dir / "covers";
    std::error_code ec;
    fs::create_directories(covers, ec);
    if (ec) return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    return covers;
}

Result<std::string> decode_base64_strict(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return fail("Invalid input length.");
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0 || (v[k] = value(c)) < 0)
                return fail("Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) +
                            ", offset " + std::to_string(i + k) + ".");
        }
        const uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        // The bits a padded quantum drops must be zero (canonical text).
        if ((pad == 1 && (v[2] & 3)) || (pad == 2 && (v[1] & 15)))
            return fail("Invalid last symbol, offset " + std::to_string(i + 3 - pad) + ".");
        out.push_back(static_cast<char>(n >> 16));
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
    }
    return out;
}

Result<std::string> sfx_cover_save(const std::string& data) {
    auto bytes = decode_base64_strict(data);
    if (!bytes) return fail(std::move(bytes.error()));
    if (bytes->size() > 3'000'000 || bytes->size() < 2 ||
        static_cast<unsigned char>((*bytes)[0]) != 0xFF ||
        static_cast<unsigned char>((*bytes)[1]) != 0xD8)
        return fail("Не удалось сохранить картинку");
    auto dir = sfx_covers_path();
    if (!dir) return fail(std::move(dir.error()));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // Two saves within one millisecond must not share a picture: the later
    // one takes the next free number.
    std::string name;
    for (;; ++ms) {
        name = std::to_string(ms) + ".jpg";
        if (!entry_is_there(*dir / name)) break;
    }
    auto st = write_file_atomic(*dir / name, *bytes);
    if (!st) return fail(std::move(st.error()));
    return name;
}

Status sfx_cover_delete(const std::string& name) {
    const std::string_view ext = ".jpg";
    bool ok = name.size() >= 5 && name.size() <= 32 && name.ends_with(ext);
    for (size_t i = 0; ok && i + ext.size() < name.size(); ++i) {
        char c = name[i];
        ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    if (!ok) return fail("Неверное имя");
    auto dir = sfx_covers_path();
    if (!dir) return fail(std::move(dir.error()));
    std::error_code ec;
    fs::remove(*dir / name, ec);
    return {};
}

}  // namespace cv::sfx
