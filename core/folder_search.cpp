#include "core/folder_search.h"

#include <set>

namespace cv {

bool is_unsearched_folder(std::string_view lower, bool at_drive_root) {
    static const std::set<std::string_view> names = {"windows",
                                                     "program files",
                                                     "program files (x86)",
                                                     "programdata",
                                                     "appdata",
                                                     "$recycle.bin",
                                                     "system volume information",
                                                     "recovery",
                                                     "perflogs",
                                                     "msocache",
                                                     "node_modules",
                                                     "site-packages",
                                                     "__pycache__",
                                                     "venv",
                                                     "target",
                                                     "cache",
                                                     "caches",
                                                     "temp",
                                                     "tmp",
                                                     "steam",
                                                     "steamapps",
                                                     "steamlibrary",
                                                     "epic games",
                                                     "riot games",
                                                     "battle.net",
                                                     "ubisoft",
                                                     "ea games",
                                                     "gog galaxy",
                                                     "xboxgames",
                                                     "windowsapps",
                                                     "telegram desktop",
                                                     "whatsapp",
                                                     "viber",
                                                     "discord",
                                                     "onedrivetemp",
                                                     "windows.old",
                                                     "corvanta_build",
                                                     "pyenv"};
    if (names.contains(lower) || lower.find("cache") != std::string_view::npos) return true;
    if (lower == "test" || lower == "tests" || lower == "_internal") return true;
    for (std::string_view end : {".fcpbundle", ".bundle", ".app", ".prproj", ".aep"})
        if (lower.ends_with(end)) return true;
    return at_drive_root && lower == "users";
}

bool is_software_marker(std::string_view lower) {
    if (lower == ".git" || lower == "cargo.toml" || lower == "package.json") return true;
    for (std::string_view end : {".dll", ".pak", ".uasset", ".pck", ".bank", ".so"})
        if (lower.ends_with(end)) return true;
    return false;
}

}  // namespace cv
