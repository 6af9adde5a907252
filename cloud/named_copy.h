#pragma once
// Readable-name copies of mirrored cloud files: "files/named/<title>.<ext>",
// a hard link where the file system allows it, so a clip placed in the
// editor bears the title rather than the cloud file name.
#include <optional>
#include <string>

namespace cv {

// The copy of a file in a mirror's "files" folder that its manifest lists
// (made now, or found by name and size); none for any other file or when no
// copy can be made. `prefer_en` takes a sound's English title when it has one.
std::optional<std::string> make_cloud_named_copy(const std::string& path, bool prefer_en);

// Once per process, on a thread of its own: the readable copies (main
// titles) of every file already mirrored, for each mirror without the
// marker "files/named/.restored_ru"; the marker is written once "named" is
// there. Logs how many copies it checked.
void restore_named_copies();

}  // namespace cv
