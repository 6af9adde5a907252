// fontconfig behind the table of fonts_fc.h.
#include <fontconfig/fontconfig.h>

#include "platform/fontconfig/fonts_fc.h"

namespace {

using cv::platform::FontFace;

bool ensure_init() {
    return FcInit() == FcTrue;
}

bool add_app_font(const char* path) {
    if (!ensure_init()) return false;
    return FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path)) == FcTrue;
}

void reload() {
    FcInitReinitialize();
}

bool up_to_date() {
    if (!ensure_init()) return true;
    return FcConfigUptoDate(nullptr) == FcTrue;
}

// Runs FcFontList for `pattern` with the family and style of each font.
template <class F>
void each_font(FcPattern* pattern, F&& fn) {
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_STYLE, nullptr);
    if (!os) return;
    if (FcFontSet* set = FcFontList(nullptr, pattern, os)) {
        for (int i = 0; i < set->nfont; ++i) fn(set->fonts[i]);
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(os);
}

std::string style_of(FcPattern* font) {
    FcChar8* style = nullptr;
    if (FcPatternGetString(font, FC_STYLE, 0, &style) != FcResultMatch || !style) return {};
    return reinterpret_cast<const char*>(style);
}

void list_faces(std::vector<FontFace>& out) {
    if (!ensure_init()) return;
    FcPattern* all = FcPatternCreate();
    if (!all) return;
    each_font(all, [&](FcPattern* font) {
        std::string style = style_of(font);
        FcChar8* family = nullptr;
        for (int n = 0; FcPatternGetString(font, FC_FAMILY, n, &family) == FcResultMatch; ++n)
            if (family) out.push_back({reinterpret_cast<const char*>(family), style});
    });
    FcPatternDestroy(all);
}

void styles_of(const char* family, std::vector<std::string>& out) {
    if (!ensure_init()) return;
    FcPattern* want = FcPatternCreate();
    if (!want) return;
    FcPatternAddString(want, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    each_font(want, [&](FcPattern* font) { out.push_back(style_of(font)); });
    FcPatternDestroy(want);
}

const cv::platform::FontconfigTable table{add_app_font, reload, up_to_date, list_faces, styles_of};

}  // namespace

extern "C" const cv::platform::FontconfigTable* cv_fonts_fc() {
    return &table;
}
