#include "subs/styles.h"

#include <algorithm>

#include "core/files.h"
#include "core/folders.h"
#include "core/text.h"
#include "subs/project.h"

namespace cv::subs {

namespace {

std::string read_or_empty(const fs::path& p) {
    auto r = read_file(p);
    return r ? *r : std::string();
}

bool exists_file(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

bool ends_with_jpg(std::string_view name) {
    if (name.size() < 5) return false;  // the dot may not be the first character
    std::string ext = to_lower(name.substr(name.size() - 4));
    return ext == ".jpg";
}

std::string column(const std::vector<std::string_view>& f, size_t i) {
    return i < f.size() ? std::string(f[i]) : std::string();
}

}  // namespace

std::optional<fs::path> subs_folder() {
    auto root = studio_data_dir();
    if (!root) return std::nullopt;
    return *root / "subs";
}

std::vector<StyleFont> read_style_fonts(const fs::path& subs, std::string_view fonts_tsv) {
    std::vector<StyleFont> out;
    std::vector<std::string_view> f;
    for_each_line(fonts_tsv, [&](std::string_view line) {
        split_view(line, '\t', f);
        if (f.size() < 3 || !is_valid_file_name(f[0])) return;
        StyleFont font;
        font.file = path_to_string(subs / "fonts" / std::string(f[0]));
        font.family = std::string(f[1]);
        if (f[2].size() >= f[1].size() && f[2].substr(0, f[1].size()) == f[1])
            font.style = std::string(trim_space(f[2].substr(f[1].size())));
        out.push_back(std::move(font));
    });
    return out;
}

std::map<std::string, std::string> read_style_index(std::string_view index_tsv) {
    std::map<std::string, std::string> out;
    std::vector<std::string_view> f;
    for_each_line(index_tsv, [&](std::string_view line) {
        split_view(line, '\t', f);
        if (f.size() < 5 || (f[1] != "fx" && f[1] != "live")) return;
        out[std::string(f[0])] = std::string(f[1]);
    });
    return out;
}

std::optional<Json> build_style_cards(const StyleCatalog& cat, std::string_view line) {
    std::vector<std::string_view> f;
    split_view(line, '\t', f);
    if (f.size() < 4 || f[0].empty() || f[0].front() == '#') return std::nullopt;
    const std::string id(f[0]);
    // The id names files under cards/: one that is no plain name makes no path.
    if (!is_valid_file_name(id)) return std::nullopt;
    std::string kind;
    if (auto it = cat.index.find(id); it != cat.index.end()) kind = it->second;

    struct Place {
        fs::path path;
        const char* folder_kind;
    };
    const Place places[] = {{cat.cards / "live" / (id + ".webp"), "live"},
                            {cat.cards / "fx" / (id + ".webp"), "fx"},
                            {cat.cards / (id + ".webp"), nullptr},
                            {cat.cards / (id + ".jpg"), nullptr}};
    std::optional<fs::path> picture;
    for (const auto& p : places) {
        if (!exists_file(p.path)) continue;
        picture = p.path;
        if (p.folder_kind) kind = p.folder_kind;
        break;
    }
    if (kind.empty()) kind = f[1].empty() ? "live" : "fx";

    Json frames = Json::array();
    if (!picture) {
        std::vector<std::string> paths;
        std::error_code ec;
        for (fs::directory_iterator it(cat.cards / ("style-" + id), ec), end; !ec && it != end;
             it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (ends_with_jpg(name)) paths.push_back(path_to_string(it->path()));
        }
        std::sort(paths.begin(), paths.end());
        for (auto& p : paths) frames.push_back(std::move(p));
    }

    Json card = Json::object();
    card["id"] = id;
    card["group"] = column(f, 1);
    card["look"] = column(f, 2);
    card["name"] = column(f, 3);
    card["exit"] = column(f, 4);
    card["vfx"] = column(f, 5);
    card["desc"] = column(f, 6);
    card["size"] = column(f, 7);
    card["card"] = picture ? path_to_string(*picture) : std::string();
    card["frames"] = std::move(frames);
    card["recipe"] = id;
    if (kind == "live") {
        const Json* tp = member(cat.styles, id);
        card["tp"] = tp ? *tp : Json(nullptr);
        Json fonts = Json::array();
        for (const auto& font : cat.fonts) fonts.push_back(json::to_json(font));
        card["fonts"] = std::move(fonts);
    } else {
        card["tp"] = nullptr;
        card["fonts"] = nullptr;
    }
    card["kind"] = kind;
    return card;
}

std::vector<Json> list_style_cards() {
    std::vector<Json> out;
    auto subs = subs_folder();
    if (!subs) return out;
    auto catalog = read_file(*subs / "catalog.tsv");
    if (!catalog) return out;
    StyleCatalog cat;
    cat.subs = *subs;
    cat.cards = *subs / "cards";
    Json styles_json = read_json_file(*subs / "styles.json");
    if (const Json* s = member(styles_json, "styles")) cat.styles = *s;
    cat.fonts = read_style_fonts(*subs, read_or_empty(*subs / "fonts.tsv"));
    cat.index = read_style_index(read_or_empty(*subs / "index.tsv"));
    for_each_line(*catalog, [&](std::string_view line) {
        if (auto card = build_style_cards(cat, line)) out.push_back(std::move(*card));
    });
    return out;
}

std::string builtin_look_recipe() {
    return "look=builtin/base&vfx=-&enter=none&exit=own";
}

bool is_builtin_look(std::string_view look) {
    return look.starts_with("look=builtin/");
}

std::optional<std::string> look_recipe(std::string_view catalog_tsv, std::string_view style_id) {
    std::optional<std::string> out;
    std::vector<std::string_view> f;
    for_each_line(catalog_tsv, [&](std::string_view line) {
        if (out) return;
        split_view(line, '\t', f);
        if (f.size() < 6 || f[0] != style_id || f[1].empty() || f[2].empty()) return;
        out = "look=" + std::string(f[1]) + "/" + std::string(f[2]) +
              "&vfx=" + (f[5].empty() ? std::string("-") : std::string(f[5])) +
              "&enter=none&exit=own";
    });
    return out;
}

}  // namespace cv::subs
