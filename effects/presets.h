#pragma once
// The user's own presets: my_presets.json in the app data folder, the list
// read and written whole. Every load-change-save runs under presets_lock(),
// whether it comes from a command or from the cloud sync on the blocking
// pool, so neither undoes the other. The file is written through a
// temporary file; an unreadable file is kept aside before anything replaces
// it, and never read as an empty list that is then saved or uploaded.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv::effects {

namespace fs = std::filesystem;

struct MyPreset {
    std::string id;
    std::string name;
    std::string description;
    std::string folder;
    std::string preset_type;
    std::string code;
    std::string created_at;
    bool installed = true;
    uint32_t use_count = 0;
    uint64_t last_used_ts = 0;
    // Unix milliseconds of the last edit; written only once there was one.
    uint64_t updated_at = 0;
};
inline auto json_record(MyPreset*) {
    using namespace json;
    using P = MyPreset;
    return record<P>(
        "MyPreset", field("id", &P::id, required), field("name", &P::name, required),
        field("description", &P::description), field("folder", &P::folder, required),
        field("preset_type", &P::preset_type, required), field("code", &P::code, required),
        field("created_at", &P::created_at, required), field("installed", &P::installed, true),
        field("use_count", &P::use_count), field("last_used_ts", &P::last_used_ts),
        field("updated_at", &P::updated_at, omit_default));
}

enum class StoreState { missing, ok, unreadable };

struct PresetList {
    std::vector<MyPreset> presets;
    StoreState state = StoreState::missing;
};

std::optional<fs::path> my_presets_path();
std::mutex& presets_lock();

// The store's bounds as a whole (each preset's texts have their own at the
// commands): a save past either is refused in words and changes nothing.
inline constexpr size_t kMaxMyPresets = 5000;
inline constexpr size_t kMaxMyPresetsBytes = 32 * 1024 * 1024;

// Never fails: a missing file is an empty list (state missing), a file that
// does not read is an empty list marked unreadable. The list is held in
// memory: the file is parsed again only once it changed.
PresetList load_my_presets();
// Pretty-printed (two spaces), through a temporary file; an unreadable file
// there is kept aside first. Answers the system's error, or the bound that a
// save would pass.
Status save_my_presets(const std::vector<MyPreset>& presets);
// Loads, changes and saves under presets_lock(). The change answers whether
// to save.
Status change_my_presets(const std::function<bool(std::vector<MyPreset>&)>& change);

Json respond_my_presets(const std::vector<MyPreset>& presets);
// The store with each preset's `installed` as DaVinci has it: whether its
// file is in the templates folder now (get_my_presets).
std::vector<MyPreset> presets_as_on_disk();

// The commands of the presets screen.
Result<std::string> save_my_preset(const std::string& name, const std::string& description,
                                   const std::string& folder, const std::string& preset_type,
                                   const std::string& code);
Status log_preset_use(const std::string& id);
Status rename_my_preset(const std::string& id, const std::string& name,
                        const std::string& description, const std::string& folder);
Status update_my_preset(const std::string& id, const std::string& name,
                        const std::string& description, const std::string& folder,
                        const std::string& code, const std::string& preset_type);
Status delete_my_preset(const std::string& id);
// Stores the switch and makes DaVinci agree: on writes the preset's file,
// off removes it.
Status set_custom_preset_installed(const std::string& id, bool installed);

std::vector<std::string> get_preset_folders();
void create_preset_folder(const std::string& name);
// The folder's presets stay, without a folder.
Status delete_preset_folder(const std::string& name);

// "Glow: soft/2.0" -> "Glow_ soft_2_0": letters, digits, space, "-" and "_"
// stay, anything else becomes "_"; then trimmed.
std::string sanitize_preset_name(std::string_view text);
// Writes the preset as a .setting file below Edit/<kind>/Corvanta Studio/
// User Presets of Resolve's templates folder.
Status install_custom_preset_to_davinci(const std::string& name, const std::string& preset_type,
                                        const std::string& code,
                                        const std::optional<std::string>& folder);

// The clocks of ids, dates and uses (Unix milliseconds); tests set their own.
using PresetsClock = uint64_t (*)();
void set_presets_clock_for_tests(PresetsClock clock);

// Exchanges the presets with the account: asks for the account's list
// ("sync"); while there is no local file that list becomes the store.
// Otherwise both are merged (merge_presets), less the presets deleted here
// since the last sync with this account (my_presets_sync.json keeps the ids
// both had then) and less those gone from the account since (deleted on
// another computer), and the result is saved and sent ("replace"). A reply
// without the account's list is refused. Runs on the blocking pool.
Result<std::string> sync_presets_cloud(const std::string& email);

// Both lists by id: the local order, less those in `deleted_there` (deleted
// on another computer since the last sync), then the account's presets the
// local list lacks, but for those in `deleted_here`; of two with one id the
// newer edit wins (a tie keeps ours).
std::vector<MyPreset> merge_presets(const std::vector<MyPreset>& local,
                                    const std::vector<MyPreset>& account,
                                    const std::set<std::string>& deleted_here = {},
                                    const std::set<std::string>& deleted_there = {});

}  // namespace cv::effects
