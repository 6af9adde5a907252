#pragma once
// The current user's registry keys, kept in one key file of our own:
// $XDG_CONFIG_HOME/corvanta/registry.ini (~/.config when the variable is
// unset or not absolute). A key is a section named by its whole path
// ("Software\dravell\Corvanta Studio"); its values keep their names, types
// and the order they were first written in:
//
//   [Software\dravell\Corvanta Studio]
//   @=sz:/home/ann/.local/share/Corvanta Studio      (@ is the default value)
//   EstimatedSize=dword:65756
//
// Text data escapes "\" as "\\" and line ends as "\n" / "\r". Every change
// reads the file, changes it and writes it back through a temporary file
// and a rename, so a reader never sees half a file. Failures answer the
// system's error text.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace cv::platform {

struct RegistryValue {
    enum class Type { sz, dword };
    std::string name;  // empty: the key's default value
    Type type = Type::sz;
    std::string text;     // sz
    uint32_t number = 0;  // dword
};

struct RegistryKey {
    std::string path;
    std::vector<RegistryValue> values;
};

// None when neither XDG_CONFIG_HOME nor HOME gives a folder.
std::optional<std::filesystem::path> registry_file_path();

// Every key in file order; an absent file is no keys.
Result<std::vector<RegistryKey>> registry_read_all();
// None when the key does not exist (or the file cannot be read).
std::optional<RegistryKey> registry_open(std::string_view key);

// Creates the key when missing.
Status registry_create_key(std::string_view key);
// Sets one value of an existing key (created when missing): a value of that
// name keeps its place, a new one goes last.
Status registry_set(std::string_view key, const RegistryValue& value);
// Sets several values of one key as registry_set does each, in one write of
// the file (none when it already holds them all); a value whose name cannot
// be stored is left out.
Status registry_set_values(std::string_view key, const std::vector<RegistryValue>& values);
// The value's text when it exists as sz.
std::optional<std::string> registry_get_sz(std::string_view key, std::string_view name);

// Removes the key and every key below it; a missing key is no error.
Status registry_delete_tree(std::string_view key);
// Removes the key only when no key lies below it; fails otherwise.
Status registry_delete_key(std::string_view key);
// Removes one value; a missing key or value is no error.
Status registry_delete_value(std::string_view key, std::string_view name);

}  // namespace cv::platform
