#pragma once
// Whether a file is only a placeholder of a cloud-synced folder, whose
// reading would make the provider fetch it first (the offline and
// recall-on-open / recall-on-data-access attributes where the system has
// them). This system has no such attributes: a file is a placeholder never,
// and a file whose metadata cannot be read is an error.
#include <filesystem>

#include "core/result.h"

namespace cv::platform {

Result<bool> is_cloud_placeholder(const std::filesystem::path& path);

}  // namespace cv::platform
