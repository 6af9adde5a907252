#pragma once
// The packed front end: a table of {key, key length, value, value length}
// entries (four 64-bit words each, ended by an all-zero entry) whose values
// are brotli-compressed files, linked into the program by the asset packer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "webview/page_server.h"

namespace cv::webview {

struct AssetEntry {
    const char* key;
    uint64_t key_len;
    const char* value;
    uint64_t value_len;
};
static_assert(sizeof(AssetEntry) == 32, "asset table rows are four 64-bit words");

// A lookup by exact key over a table; the index is built on first use.
// The table must outlive the lookup.
AssetLookup table_lookup(const AssetEntry* table);

// The content type of an asset key, by its extension.
std::string_view asset_key_content_type(std::string_view key);

Result<std::string> brotli_decompress(std::string_view compressed);

}  // namespace cv::webview
