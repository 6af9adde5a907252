#pragma once
// Earlier builds stored ids made over lower-cased paths and exclusions under
// lower-cased path keys. At the build these move to the byte-exact forms,
// with everything the user made under them: last use, the page's favourites,
// collections and use marks, hidden inbox items, exclusions and previews.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/json.h"
#include "footage/item.h"

namespace cv::footage {

struct Conf;

// old id -> new id
using IdMoves = std::map<std::string, std::string>;

// Gives every item its byte-exact id and points its cache files at the new
// name. Answers the ids that changed.
IdMoves rekey_items(std::vector<FootItem>& items);

// The stored uses of moved ids; the page's value (favourites, collections,
// use marks) and hidden inbox items; exclusions stored under a source's
// lower-cased key. Answers whether anything changed.
bool rekey_used(std::map<std::string, uint64_t>& used, const IdMoves& moves);
bool rekey_conf(Conf& conf, const IdMoves& moves);

// Renames the cache files of moved ids (the part of the name after the id
// stays). A file already there under the new name wins.
void rename_moved_previews(const std::filesystem::path& cache_dir, const IdMoves& moves);

}  // namespace cv::footage
