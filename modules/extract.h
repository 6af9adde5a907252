#pragma once
// ZIP unpacking for module archives (libzip): the helper program's archive
// and the Python runtime, wheels and code archive of the generation tiers.
// Member names that would leave the target folder are skipped; a member
// marked executable by a Unix archiver stays executable.
#include <cstdint>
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

// Bounds on what an archive may unpack to: its members' declared sizes,
// at most kMaxInflateRatio times the archive's own size (real archives stay
// far below; a zip bomb does not), and the free space less kUnpackMargin.
inline constexpr uint64_t kMaxInflateRatio = 20;
inline constexpr uint64_t kMaxUnpackedBytes = uint64_t(1) << 40;
inline constexpr uint64_t kUnpackMargin = uint64_t(64) << 20;

// Unpacks every mapped member. Errors: "disk" (file system), "sha" (the
// archive or a member cannot be read, a link member, a member past its
// declared size, declared sizes past the bounds), "space" (the declared
// sizes do not fit on the disk), "halt" (stop requested). On any error the
// files and folders it made are removed again.
Status unpack_zip(const fs::path& archive, const MemberMapper& map, const StopCheck& stop);

// Unpacks one extract entry of a generation tier into the folder of its
// marker file, wheel data folders to their scheme's place, and writes the
// marker (the entry's digest) last.
Status install_python_embed(const fs::path& data_root, const ModuleFileEntry& entry,
                            const fs::path& archive, const StopCheck& stop = {});

}  // namespace cv::modules
