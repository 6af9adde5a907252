// Commands of the fonts screen: catalogue, state, favourites, previews,
// installation and removal, and the system's own font lists.
#include <optional>

#include "commands/args.h"
#include "commands/groups.h"
#include "fonts/catalog.h"
#include "fonts/install.h"
#include "fonts/preview.h"
#include "fonts/refresh.h"
#include "fonts/state.h"
#include "fonts/system_fonts.h"

namespace cv::cmd {

namespace {

struct FontsPreviewArgs {
    NameText id;
    bool all = false;
    std::optional<bool> regular;
};
inline auto json_record(FontsPreviewArgs*) {
    using namespace json;
    using A = FontsPreviewArgs;
    return record<A>("FontsPreviewArgs", field("id", &A::id, required),
                     field("all", &A::all, required), field("regular", &A::regular));
}

struct FontsFavArgs {
    NameText id;
    bool on = false;
};
inline auto json_record(FontsFavArgs*) {
    using namespace json;
    using A = FontsFavArgs;
    return record<A>("FontsFavArgs", field("id", &A::id, required), field("on", &A::on, required));
}

using FamilyArgs = One<"family", NameText>;

}  // namespace

std::vector<Row> fonts_commands() {
    using namespace cv::fonts;
    return {
        row("fonts_catalog", Kind::async, [] { return fonts_catalog(); }),
        row("fonts_catalog_refresh", Kind::async, [] { return fonts_catalog_refresh(); }),
        row("fonts_state", Kind::async, [] { return scan_fonts_state(); }),
        row<FontsFavArgs>("fonts_fav", Kind::async,
                          [](const FontsFavArgs& a) { return fonts_fav(a.id, a.on); }),
        row<FontsPreviewArgs>("fonts_preview", Kind::async,
                              [](const FontsPreviewArgs& a) {
                                  return font_preview_files(a.id, a.all, a.regular.value_or(false));
                              }),
        row("fonts_cache_clear", Kind::async, [] { return clear_fonts_cache(); }),
        row<IdArgs>("fonts_install", Kind::async,
                    [](const IdArgs& a) { return install_font_family(a.value); }),
        row<IdArgs>("fonts_remove", Kind::async,
                    [](const IdArgs& a) { return remove_font_family(a.value); }),
        row("get_system_fonts", Kind::async, [] { return get_system_fonts(); }),
        row<FamilyArgs>("get_font_styles", Kind::async,
                        [](const FamilyArgs& a) { return get_font_styles(a.value); }),
    };
}

}  // namespace cv::cmd
