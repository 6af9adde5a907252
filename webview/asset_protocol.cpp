#include "webview/asset_protocol.h"

#include <cctype>
#include <string>

namespace cv::webview {

namespace {

// Matches one "[...]" class at glob[gi] against c; sets gi past the class.
bool class_match(std::string_view glob, size_t& gi, char c) {
    size_t i = gi + 1;
    bool negate = i < glob.size() && (glob[i] == '!' || glob[i] == '^');
    if (negate) ++i;
    bool hit = false;
    bool first = true;
    while (i < glob.size() && (glob[i] != ']' || first)) {
        first = false;
        char lo = glob[i];
        char hi = lo;
        if (i + 2 < glob.size() && glob[i + 1] == '-' && glob[i + 2] != ']') {
            hi = glob[i + 2];
            i += 2;
        }
        if (lo <= c && c <= hi) hit = true;
        ++i;
    }
    gi = i < glob.size() ? i + 1 : i;
    return hit != negate;
}

bool match_from(std::string_view g, size_t gi, std::string_view p, size_t pi) {
    while (gi < g.size()) {
        if (g[gi] == '*') {
            bool deep = gi + 1 < g.size() && g[gi + 1] == '*';
            if (deep) {
                size_t next = gi + 2;
                // "**/" also matches no folder at all.
                if (next < g.size() && g[next] == '/' && match_from(g, next + 1, p, pi))
                    return true;
                for (size_t k = pi; k <= p.size(); ++k)
                    if (match_from(g, next, p, k)) return true;
                return false;
            }
            for (size_t k = pi; k <= p.size(); ++k) {
                if (match_from(g, gi + 1, p, k)) return true;
                if (k < p.size() && p[k] == '/') break;
            }
            return false;
        }
        if (pi >= p.size()) return false;
        if (g[gi] == '[') {
            if (p[pi] == '/' || !class_match(g, gi, p[pi])) return false;
            ++pi;
            continue;
        }
        if (g[gi] == '?') {
            if (p[pi] == '/') return false;
        } else if (g[gi] != p[pi]) {
            return false;
        }
        ++gi;
        ++pi;
    }
    return pi == p.size();
}

std::string lower_ext(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

bool glob_match(std::string_view glob, std::string_view path) {
    return match_from(glob, 0, path, 0);
}

bool asset_path_allowed(std::string_view path) {
    for (auto g : kAssetScopeGlobs)
        if (glob_match(g, path)) return true;
    return false;
}

std::string_view asset_content_type(const std::filesystem::path& path) {
    struct Row {
        std::string_view ext, type;
    };
    static constexpr Row rows[] = {
        {".wav", "audio/wav"},      {".mp3", "audio/mpeg"},   {".ogg", "audio/ogg"},
        {".flac", "audio/flac"},    {".m4a", "audio/mp4"},    {".aac", "audio/aac"},
        {".aif", "audio/aiff"},     {".aiff", "audio/aiff"},  {".opus", "audio/ogg"},
        {".wma", "audio/x-ms-wma"}, {".mp4", "video/mp4"},    {".mov", "video/quicktime"},
        {".m4v", "video/x-m4v"},    {".webm", "video/webm"},  {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},    {".png", "image/png"},    {".webp", "image/webp"},
        {".gif", "image/gif"},      {".bmp", "image/bmp"},    {".ttf", "font/ttf"},
        {".otf", "font/otf"},       {".woff2", "font/woff2"},
    };
    const std::string ext = lower_ext(path);
    for (const auto& r : rows)
        if (r.ext == ext) return r.type;
    return "application/octet-stream";
}

std::string asset_address(std::string_view absolute_path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "/__asset/";
    for (unsigned char c : absolute_path) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace cv::webview
