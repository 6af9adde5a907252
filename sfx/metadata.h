#pragma once
// The user's own organisation of a library section (collections, tags,
// their members, hidden and corrected sound kinds, folder covers and the
// names chosen in the name review): sfx_data_v2.json or music_data.json in
// the app data folder, read whole on every load and written whole on every
// save. Cover pictures live in the shared "covers" folder.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "sfx/keys.h"

namespace cv::sfx {

// One collection or one tag.
struct CategorySettings {
    std::string name;
    std::string color;
    std::string icon;
    std::string cover;  // written only when not empty
    bool operator==(const CategorySettings&) const = default;
};
inline auto json_record(CategorySettings*) {
    using namespace json;
    using C = CategorySettings;
    return record<C>("CategorySettings", field("name", &C::name, required),
                     field("color", &C::color, required), field("icon", &C::icon, required),
                     field("cover", &C::cover, omit_default));
}

struct SfxMetadata {
    std::vector<CategorySettings> folders;
    std::vector<CategorySettings> tags;
    std::map<std::string, std::vector<std::string>> folder_associations;
    std::map<std::string, std::vector<std::string>> tag_associations;
    std::vector<std::string> kind_hidden;
    std::map<std::string, std::string> kind_overrides;
    std::map<std::string, std::string> disk_covers;
    // Sound key -> the name the user picked in the name review. Written only
    // when there is one, so files without it stay as they were.
    std::map<std::string, std::string> names;
    bool operator==(const SfxMetadata&) const = default;
};
inline auto json_record(SfxMetadata*) {
    using namespace json;
    using M = SfxMetadata;
    return record<M>("SfxMetadata", field("folders", &M::folders), field("tags", &M::tags),
                     field("folder_associations", &M::folder_associations),
                     field("tag_associations", &M::tag_associations),
                     field("kind_hidden", &M::kind_hidden),
                     field("kind_overrides", &M::kind_overrides),
                     field("disk_covers", &M::disk_covers), field("names", &M::names));
}

// The record a first start of the sfx section shows.
SfxMetadata starter_sfx_metadata();

// The record as JSON: the seven keys always, "names" only when not empty.
Json sfx_metadata_value(const SfxMetadata& m);
// The file's text: two-space indentation, non-ASCII as UTF-8.
std::string sfx_metadata_text(const SfxMetadata& m);

// Never fails: a missing or unreadable file gives the empty record (the sfx
// section migrates sfx_tags.json or gives the starter record when its file
// is missing). Loading writes nothing.
SfxMetadata load_sfx_metadata(Section section);
// Through a temporary file and a rename; an unreadable old file is kept
// aside first, so a save never replaces what could not be read.
Status save_sfx_metadata(const SfxMetadata& m, Section section);

// The covers folder, created when missing.
Result<std::filesystem::path> sfx_covers_path();
// `data`: a JPEG picture in base64. Answers the stored file's name.
Result<std::string> sfx_cover_save(const std::string& data);
Status sfx_cover_delete(const std::string& name);

// Strict standard base64 ("=" padding where needed, nothing else).
Result<std::string> decode_base64_strict(std::string_view text);

}  // namespace cv::sfx
