#pragma once
// The subtitle styles of the subs folder (<data root>/subs, filled by the
// "subs" module group): catalog.tsv, index.tsv, styles.json, fonts.tsv,
// fonts/, cards/ and the template bin file. Reading them never fails:
// whatever is missing gives empty values.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace cv::subs {

namespace fs = std::filesystem;

// <data root>/subs; none without a data root.
std::optional<fs::path> subs_folder();

struct StyleFont {
    std::string file;    // full path in <subs>/fonts
    std::string family;  // column 2
    std::string
        style;  // column 3 without the family, trimmed; empty when it does not begin with it
};
inline auto json_record(StyleFont*) {
    using namespace json;
    return record<StyleFont>("StyleFont", field("file", &StyleFont::file),
                             field("family", &StyleFont::family),
                             field("style", &StyleFont::style));
}

// One StyleFont per line of fonts.tsv that counts, in file order.
std::vector<StyleFont> read_style_fonts(const fs::path& subs, std::string_view fonts_tsv);

// index.tsv: style id -> "fx" or "live" (the last line of an id wins).
std::map<std::string, std::string> read_style_index(std::string_view index_tsv);

struct StyleCatalog {
    std::map<std::string, std::string> index;
    fs::path cards;
    fs::path subs;
    Json styles;  // styles.json's "styles", null when absent
    std::vector<StyleFont> fonts;
};

// The card of one catalog.tsv line (keys in the card's order), or none when
// the line is not a style.
std::optional<Json> build_style_cards(const StyleCatalog& catalog, std::string_view line);

// Every card of the subs folder, in catalog order; empty without one.
std::vector<Json> list_style_cards();

// The engine's look recipe of a style, from the first catalog.tsv line with
// more than five columns whose id matches and whose group and look are
// set; none for a live style.
std::optional<std::string> look_recipe(std::string_view catalog_tsv, std::string_view style_id);

// The look recipe of the style the engine carries itself, used while the
// subs folder has no styles.json.
std::string builtin_look_recipe();

// Whether a job's look recipe is that style's: it needs no catalogue.
bool is_builtin_look(std::string_view look);

}  // namespace cv::subs
