#pragma once
// Effect code files: "<effect id>.setting" in the folder .vault of the app
// data folder, written by the catalogue download. Read-only here; no state,
// no lock.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace cv::effects {

namespace fs = std::filesystem;

inline constexpr const char* kBadEffectId = "Неверный id эффекта";
inline constexpr const char* kNoEffectCode = "Код не найден. Попробуйте синхронизировать эффекты.";

// The code text of one file of the folder (invalid UTF-8 replaced); empty
// when there is none, when it cannot be read, or when `file_name` is not a
// plain file name (so no name can reach outside the folder).
std::string vault_open(const fs::path& app_data, const std::string& file_name);

// The code of one effect, or one of the two texts above.
Result<std::string> get_effect_code(const std::string& effect_id);
// True when the folder holds anything at all.
bool is_vault_ready();
// Ids of the effects with a code file (exact case, every trailing
// ".setting" removed), in listing order.
std::vector<std::string> get_installed_effect_ids();

// What davinci_apply reads: the code store and the user's presets.
void install_effect_sources();

}  // namespace cv::effects
