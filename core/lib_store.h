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

// A move runs behind a journal ("lib_store_move.json" in the app data
// folder) written before the first file moves: a move cut off by a kill is
// finished by the next start (resume_lib_store_move) or the next
// set_lib_store, so every file is reachable again and a repeated call
// answers only once the move is complete.
//
// Moves every part into `<path>/Corvanta Library/<name>` behind a link, or
// back into its mirror folder when `path` is none or blank. Answers the
// store folder's text (empty after a move back) or an error text ("busy"
// when a file could not leave a mirror folder). Blocks for as long as the
// move takes: call it from the blocking pool. Calls are serialised.
Result<std::string> set_lib_store(const std::vector<LibPart>& parts,
                                  const std::optional<std::string>& path);

// Finishes a move a kill cut off, if there is one; nothing to do otherwise.
// Blocks like set_lib_store (start-up runs it on the blocking pool).
Status resume_lib_store_move();

}  // namespace cv
