#include "core/drive_memory.h"

#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "platform/presence.h"

namespace cv {

void open_drive_memory() {
    auto dir = app_data_dir();
    if (!dir) {
        platform::use_presence_store({});
        return;
    }
    const fs::path file = *dir / "drive_mounts";
    platform::use_presence_store({
        [file]() -> std::optional<std::string> {
            auto bytes = read_file(file);
            if (!bytes) return std::nullopt;
            return std::move(*bytes);
        },
        [file](const std::string& bytes) {
            std::error_code ec;
            fs::create_directories(file.parent_path(), ec);
            if (auto saved = write_file_atomic(file, bytes); !saved)
                app_logf("drives: could not keep {}: {}", path_to_string(file), saved.error());
        },
    });
}

}  // namespace cv
