#include "webview/asset_map.h"

#include <brotli/decode.h>

#include <memory>
#include <unordered_map>

#include "core/ascii.h"

namespace cv::webview {

AssetLookup table_lookup(const AssetEntry* table) {
    auto index = std::make_shared<std::unordered_map<std::string_view, std::string_view>>();
    for (const AssetEntry* e = table; e && e->key; ++e)
        index->emplace(std::string_view(e->key, e->key_len),
                       std::string_view(e->value, e->value_len));
    return [index](std::string_view key) -> std::optional<Asset> {
        auto it = index->find(key);
        if (it == index->end()) return std::nullopt;
        return Asset{it->second, true};
    };
}

std::string_view asset_key_content_type(std::string_view key) {
    struct Row {
        std::string_view ext, type;
    };
    static constexpr Row rows[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".webp", "image/webp"},
        {".gif", "image/gif"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".m4a", "audio/mp4"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},
        {".mp4", "video/mp4"},
        {".webm", "video/webm"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
        {".map", "application/json"},
    };
    auto slash = key.rfind('/');
    auto dot = key.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    const std::string ext = ascii_lower(key.substr(dot));
    for (const auto& r : rows)
        if (r.ext == ext) return r.type;
    return "application/octet-stream";
}

Result<std::string> brotli_decompress(std::string_view compressed) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> st(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!st) return fail("brotli: out of memory");
    std::string out;
    size_t avail_in = compressed.size();
    auto next_in = reinterpret_cast<const uint8_t*>(compressed.data());
    char buf[1 << 16];
    for (;;) {
        size_t avail_out = sizeof buf;
        auto next_out = reinterpret_cast<uint8_t*>(buf);
        auto r = BrotliDecoderDecompressStream(st.get(), &avail_in, &next_in, &avail_out, &next_out,
                                               nullptr);
        out.append(buf, sizeof buf - avail_out);
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            if (avail_in != 0) return fail("brotli: trailing bytes after the stream");
            return out;
        }
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("brotli: truncated stream");
        return fail(std::string("brotli: ") +
                    BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st.get())));
    }
}

}  // namespace cv::webview
