#include "fonts/system_fonts.h"

#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/text.h"
#include "platform/fonts.h"

namespace cv::fonts {

namespace {

const std::unordered_map<std::string, std::string>& style_table() {
    static const std::unordered_map<std::string, std::string> table = [] {
        std::unordered_map<std::string, std::string> t;
        auto add = [&](const char* style, std::initializer_list<const char*> words) {
            for (const char* w : words) t[w] = style;
        };
        add("Regular", {"regular", "normal", "roman", "book", "обычный", "книжный"});
        add("Italic", {"italic", "oblique", "курсив", "наклонный"});
        add("Thin", {"thin", "hairline", "тонкий"});
        add("ExtraLight", {"extralight", "ultralight", "сверхсветлый"});
        add("Light", {"light", "светлый"});
        add("Medium", {"medium", "средний"});
        add("SemiBold", {"semibold", "demibold", "semi", "demi"});
        add("Bold", {"bold", "жирный", "полужирный"});
        add("ExtraBold", {"extrabold", "ultrabold", "сверхжирный"});
        add("Black", {"black", "heavy", "чёрный", "черный"});
        return t;
    }();
    return table;
}

Json to_array(const std::set<std::string>& names) {
    Json out = Json::array();
    for (const auto& n : names) out.push_back(n);
    return out;
}

}  // namespace

std::string normalise_style(std::string_view style) {
    std::vector<std::string> words;
    std::string word;
    auto flush = [&] {
        if (word.empty()) return;
        auto it = style_table().find(to_lower(word));
        std::string mapped = it == style_table().end() ? word : it->second;
        if (std::find(words.begin(), words.end(), mapped) == words.end())
            words.push_back(std::move(mapped));
        word.clear();
    };
    for (char32_t c : utf8_decode(style)) {
        if (is_unicode_space(c))
            flush();
        else
            word += utf8_encode(std::u32string(1, c));
    }
    flush();
    if (words.empty()) return "Regular";
    std::string joined;
    for (const auto& w : words) joined += (joined.empty() ? "" : " ") + w;
    return joined == "Regular Italic" ? "Italic" : joined;
}

Json get_system_fonts() {
    static std::mutex mu;
    static uint64_t cached_generation = 0;
    static Json cached;
    const uint64_t generation = platform::fonts_generation();
    {
        std::lock_guard lock(mu);
        if (cached_generation == generation && !cached.is_null()) return cached;
    }
    std::set<std::string> names;
    for (const auto& face : platform::list_font_faces()) {
        std::string name = utf8_lossy(face.family);
        if (name.empty() || name.starts_with('@')) continue;
        names.insert(std::move(name));
    }
    Json out = to_array(names);
    std::lock_guard lock(mu);
    cached = out;
    cached_generation = generation;
    return out;
}

Json get_font_styles(const std::string& family) {
    std::set<std::string> styles;
    for (const auto& s : platform::font_styles_of(family))
        styles.insert(normalise_style(utf8_lossy(s)));
    return to_array(styles);
}

}  // namespace cv::fonts
