#pragma once
// Installing one module's files: download into a partial file with resume,
// size and SHA-256 checks, up to four attempts, then placement. Runs on the
// module worker thread only.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "modules/manifest.h"

namespace cv::modules {

// Waits and time-outs of the download; tests shorten them.
struct DownloadTuning {
    std::vector<std::chrono::milliseconds> waits{std::chrono::milliseconds(0),
                                                 std::chrono::seconds(3), std::chrono::seconds(10),
                                                 std::chrono::seconds(30)};
    std::chrono::milliseconds tick{250};
    long connect_timeout_secs = 15;
    long stall_timeout_secs = 45;  // no body byte for this long fails the read
};
void set_download_tuning(DownloadTuning tuning);
DownloadTuning download_tuning();

// A pause or cancel request for the module being downloaded.
struct ModuleCommand {
    std::string id;
    std::string command;  // "pause" or "cancel"
};
void put_module_command(ModuleCommand command);
std::optional<ModuleCommand> take_module_command();
// Empties the slot when it names one of `ids`.
void drop_module_command_for(const std::vector<std::string>& ids);
bool module_command_pending(std::string_view id);

// True when the install of `id` must stop now: a request is pending for it,
// its pause marker exists, or it is a generation tier no longer wanted.
bool module_must_halt(const fs::path& data_root, std::string_view id);

// Room an entry needs beside its own download for unpacking (archives and
// extract entries), checked with the download against the free space; none
// when the declared size makes it overflow (never enough room).
std::optional<uint64_t> unpack_room(const ModuleFileEntry& entry);
// Spare room every download keeps free.
inline constexpr uint64_t kDownloadSpareBytes = uint64_t(64) << 20;

// Installs the given not-yet-installed files of one module. Errors: "halt",
// "space", "disk", "net", "sha", "size", the offline reason, or placement's.
Status install_module(const fs::path& data_root, std::string_view id,
                      const std::vector<ModuleFileEntry>& files, InstalledFiles& record,
                      const std::optional<std::string>& offline_reason);

// One entry's download into its partial file, verified. Errors as above.
Status download_module_file(const fs::path& data_root, std::string_view id,
                            const ModuleFileEntry& entry, uint64_t base);

// Removes the module's want and pause markers and its partial files.
void delete_module_parts(const fs::path& data_root, std::string_view id,
                         const std::vector<ModuleFileEntry>& entries);

}  // namespace cv::modules
