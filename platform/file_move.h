#pragma once
// Moving a finished file into a folder the user owns without ever replacing
// what is there: the rename refuses an existing target, and where the file
// system can't rename (another disk) or can't refuse, the copy is made into
// a file created exclusively.
#include <expected>
#include <filesystem>
#include <string>

namespace cv::platform {

struct MoveError {
    bool target_exists = false;  // the name was taken: nothing was written
    std::string text;            // the system's words
};

// Rename, else hard link and unlink, else copy (the source then stays).
// A partial copy is removed again.
std::expected<void, MoveError> move_file_no_replace(const std::filesystem::path& from,
                                                    const std::filesystem::path& to);

}  // namespace cv::platform
