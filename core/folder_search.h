#pragma once
// Rules the two searches of the whole computer share (the footage search and
// the sound-library finder): the folders neither enters and the files that
// mark a folder as a program's own tree.
#include <string_view>

namespace cv {

// Program, system, game, messenger, cache, test and build trees and
// application bundles, by the folder's lower-cased name; "users" counts only
// right under a disk's root.
bool is_unsearched_folder(std::string_view lower, bool at_drive_root);

// A lower-cased entry name that marks a software tree (a repository, a
// package, a game's or program's files): its folder holds no collection.
bool is_software_marker(std::string_view lower);

}  // namespace cv
