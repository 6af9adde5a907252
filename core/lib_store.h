#pragma once
// The library store: the cloud library's mirror folders can live in a folder
// "Corvanta Library" of the user's choice, one subfolder per part, each
// mirror folder replaced by a symbolic link to its new place so every other
// feature keeps using the mirror paths. The links are the only record of
// where the store is.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv {

// One part of the store: a mirror folder and the name of its subfolder.
struct LibPart {
    std::filesystem::path folder;
    std::string name;
};

struct LibStoreInfo {
    std::string path;      // the store folder when relocated, else empty
    bool missing = false;  // a part links to a folder that cannot be reached
    uint64_t bytes = 0;    // size of every part's contents
};
inline auto json_record(LibStoreInfo*) {
    using namespace json;
    using L = LibStoreInfo;
    return record<L>("LibStoreInfo", field("path", &L::path), field("missing", &L::missing),
                     field("bytes", &L::bytes));
}

// Walks the parts; never fails. Any thread.
LibStoreInfo get_lib_store(const std::vector<LibPart>& parts);

// Moves every part into `<path>/Corvanta Library/<name>` behind a link, or
// back into its mirror folder when `path` is none or blank. Answers the
// store folder's text (empty after a move back) or an error text ("busy"
// when a file could not leave a mirror folder). Blocks for as long as the
// move takes: call it from the blocking pool. Calls are serialised.
Result<std::string> set_lib_store(const std::vector<LibPart>& parts,
                                  const std::optional<std::string>& path);

}  // namespace cv
