#pragma once
// ZIP unpacking for module archives (libzip): the helper program's archive
// and the Python runtime, wheels and code archive of the generation tiers.
// Member names that would leave the target folder are skipped; a member
// marked executable by a Unix archiver stays executable.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "modules/manifest.h"

namespace cv::modules {

// A member's name as a relative path ("\" read as "/", "." dropped, ".." kept)
// that stays inside its start: none for a name with a NUL, a root, a drive or
// a ".." that climbs above the start.
std::optional<fs::path> enclosed_member_path(std::string_view name);

// Asked between members; true stops the unpacking with "halt".
using StopCheck = std::function<bool()>;

// Where a member goes: none skips it. `is_dir` tells a folder member.
using MemberMapper = std::function<std::optional<fs::path>(const fs::path& member, bool is_dir)>;

// Test seam: called before each member is unpacked.
void set_unpack_member_hook(std::function<void()> hook);

// Unpacks every mapped member. Errors: "disk" (file system), "sha" (the
// archive or a member cannot be read), "halt" (stop requested).
Status unpack_zip(const fs::path& archive, const MemberMapper& map, const StopCheck& stop);

// Unpacks one extract entry of a generation tier into the folder of its
// marker file, wheel data folders to their scheme's place, and writes the
// marker (the entry's digest) last.
Status install_python_embed(const fs::path& data_root, const ModuleFileEntry& entry,
                            const fs::path& archive, const StopCheck& stop = {});

}  // namespace cv::modules
