#pragma once
// The asset packer: turns a built front end folder into the program's asset
// table. Every file becomes one entry keyed "/<relative path>", its value
// brotli-compressed; files with identical bytes share one stored value. The
// output is a blob of keys and values plus an assembler file that embeds the
// blob with .incbin and lays out the table of {key, length, value, length}.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"

namespace cv::tools {

struct PackStats {
    uint64_t files = 0;
    uint64_t plain_bytes = 0;
    uint64_t packed_bytes = 0;  // values as stored, shared ones counted once
};

struct PackOptions {
    std::filesystem::path input;       // the built front end (e.g. frontend/dist)
    std::filesystem::path output_dir;  // gets assets.bin and assets.S
    std::string symbol = "cv_asset_table";
};

Result<PackStats> pack_assets(const PackOptions& options);

// The quality a file is compressed at: text gets the best, media that is
// already compressed a quick pass.
int brotli_quality_for(const std::filesystem::path& file);

}  // namespace cv::tools
