#pragma once
// The footage library's operations behind its commands: sources, the item
// list, the state, rescans, exclusions and the front end's own data value.
// Each builds the footage state on first use.
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "footage/item.h"
#include "footage/snapshot.h"

namespace cv::footage {

struct FootageStore;

// Cleaned exclusions of `source`: normalised, blank ones, the source itself,
// folders outside it and repeats (by path key) dropped; at most 100,000.
std::vector<std::string> normalize_source_excludes(const std::string& source,
                                                   const std::vector<std::string>& list);

// Takes the sources inside `folder` out of the list, re-points their items
// to it and answers their exclusions. The caller holds the footage lock.
std::vector<std::string> absorb_nested_sources(FootageStore& store, const std::string& folder);

// "Папка не найдена" when `path` is no folder.
Result<FootageState> add_source(const std::string& path,
                                const std::optional<std::vector<std::string>>& exclude);
FootageState remove_source(const std::string& path);
// A clip just saved into `file` joins the library (the stock download).
void add_footage_folder(const std::string& file);

// Every item, by source, dir and name (bytes).
std::vector<FootItem> list_items();
// The same list as the reply's JSON text, written straight from the store.
Json list_items_reply();
FootageState current_state();
void rescan_all();
// "Папка не подключена" when no source holds `path`.
Result<FootageState> set_exclude(const std::string& path, const std::vector<std::string>& exclude);
std::vector<std::string> get_exclude(const std::string& path);
Status set_data(Json data);
Json get_data();

}  // namespace cv::footage
