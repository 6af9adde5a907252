#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace cv::platform {

namespace fs = std::filesystem;

namespace {

std::string escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out.push_back(c);
    }
    return out;
}

std::string unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out.push_back(s[i]);
            continue;
        }
        char n = s[++i];
        out.push_back(n == 'n' ? '\n' : n == 'r' ? '\r' : n);
    }
    return out;
}

std::vector<RegistryKey> parse(const std::string& text) {
    std::vector<RegistryKey> keys;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            keys.push_back({line.substr(1, line.size() - 2), {}});
            continue;
        }
        auto eq = line.find('=');
        if (keys.empty() || eq == std::string::npos) continue;
        RegistryValue v;
        v.name = line.substr(0, eq);
        if (v.name == "@") v.name.clear();
        std::string_view data = std::string_view(line).substr(eq + 1);
        if (data.starts_with("sz:")) {
            v.type = RegistryValue::Type::sz;
            v.text = unescape(data.substr(3));
        } else if (data.starts_with("dword:")) {
            v.type = RegistryValue::Type::dword;
            auto d = data.substr(6);
            std::from_chars(d.data(), d.data() + d.size(), v.number);
        } else {
            continue;
        }
        keys.back().values.push_back(std::move(v));
    }
    return keys;
}

std::string render(const std::vector<RegistryKey>& keys) {
    std::string out;
    for (const auto& k : keys) {
        out += "[" + k.path + "]\n";
        for (const auto& v : k.values) {
            out += v.name.empty() ? std::string("@") : v.name;
            if (v.type == RegistryValue::Type::sz)
                out += "=sz:" + escape(v.text) + "\n";
            else
                out += "=dword:" + std::to_string(v.number) + "\n";
        }
    }
    return out;
}

Result<std::vector<RegistryKey>> load() {
    auto file = registry_file_path();
    if (!file) return fail(os_error_text(ENOENT));
    std::error_code ec;
    if (!fs::exists(*file, ec) && !ec) return std::vector<RegistryKey>{};
    std::ifstream in(*file, std::ios::binary);
    if (!in) return fail(os_error_text(errno ? errno : EIO));
    std::stringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

Status store(const std::vector<RegistryKey>& keys) {
    auto file = registry_file_path();
    if (!file) return fail(os_error_text(ENOENT));
    std::error_code ec;
    fs::create_directories(file->parent_path(), ec);
    if (ec) return fail(os_error_text(ec.value()));
    fs::path tmp = *file;
    tmp += ".tmp";
    std::string bytes = render(keys);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(os_error_text(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(os_error_text(e));
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), file->c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail(os_error_text(e));
    }
    return {};
}

// Key names compare without regard to ASCII letter case, as the registry's do.
bool same_key(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
               return lo(x) == lo(y);
           });
}

bool below(std::string_view child, std::string_view key) {
    return child.size() > key.size() + 1 && child[key.size()] == '\\' &&
           same_key(child.substr(0, key.size()), key);
}

std::vector<RegistryKey>::iterator find_key(std::vector<RegistryKey>& keys, std::string_view key) {
    return std::find_if(keys.begin(), keys.end(),
                        [&](const RegistryKey& k) { return same_key(k.path, key); });
}

}  // namespace

std::optional<fs::path> registry_file_path() {
    auto base = xdg_config_home();
    if (!base) return std::nullopt;
    return *base / "corvanta" / "registry.ini";
}

Result<std::vector<RegistryKey>> registry_read_all() {
    return load();
}

std::optional<RegistryKey> registry_open(std::string_view key) {
    auto keys = load();
    if (!keys) return std::nullopt;
    auto it = find_key(*keys, key);
    if (it == keys->end()) return std::nullopt;
    return *it;
}

Status registry_create_key(std::string_view key) {
    if (key.empty() || key.find_first_of("[]\n\r") != std::string_view::npos)
        return fail(os_error_text(EINVAL));
    auto keys = load();
    if (!keys) return fail(keys.error());
    if (find_key(*keys, key) != keys->end()) return {};
    keys->push_back({std::string(key), {}});
    return store(*keys);
}

namespace {

bool valid_key(std::string_view key) {
    return !key.empty() && key.find_first_of("[]\n\r") == std::string_view::npos;
}

bool valid_value_name(const std::string& name) {
    return name.find_first_of("=\n\r") == std::string::npos && name != "@";
}

// Sets one value of a loaded key; true when that changed the key.
bool put_value(RegistryKey& key, const RegistryValue& value) {
    auto v = std::find_if(key.values.begin(), key.values.end(),
                          [&](const RegistryValue& x) { return same_key(x.name, value.name); });
    if (v == key.values.end()) {
        key.values.push_back(value);
        return true;
    }
    const bool same =
        v->name == value.name && v->type == value.type &&
        (value.type == RegistryValue::Type::sz ? v->text == value.text : v->number == value.number);
    if (same) return false;
    *v = value;
    return true;
}

}  // namespace

Status registry_set(std::string_view key, const RegistryValue& value) {
    if (!valid_key(key) || !valid_value_name(value.name)) return fail(os_error_text(EINVAL));
    return registry_set_values(key, {value});
}

Status registry_set_values(std::string_view key, const std::vector<RegistryValue>& values) {
    if (!valid_key(key)) return fail(os_error_text(EINVAL));
    auto keys = load();
    if (!keys) return fail(keys.error());
    bool changed = false;
    auto it = find_key(*keys, key);
    if (it == keys->end()) {
        keys->push_back({std::string(key), {}});
        it = keys->end() - 1;
        changed = true;
    }
    for (const auto& v : values)
        if (valid_value_name(v.name)) changed = put_value(*it, v) || changed;
    // A key file that already says all this is not written again.
    if (!changed) return {};
    return store(*keys);
}

std::optional<std::string> registry_get_sz(std::string_view key, std::string_view name) {
    auto k = registry_open(key);
    if (!k) return std::nullopt;
    for (const auto& v : k->values)
        if (same_key(v.name, name) && v.type == RegistryValue::Type::sz) return v.text;
    return std::nullopt;
}

Status registry_delete_tree(std::string_view key) {
    auto keys = load();
    if (!keys) return fail(keys.error());
    auto before = keys->size();
    std::erase_if(
        *keys, [&](const RegistryKey& k) { return same_key(k.path, key) || below(k.path, key); });
    if (keys->size() == before) return {};
    return store(*keys);
}

Status registry_delete_key(std::string_view key) {
    auto keys = load();
    if (!keys) return fail(keys.error());
    for (const auto& k : *keys)
        if (below(k.path, key)) return fail(os_error_text(ENOTEMPTY));
    auto it = find_key(*keys, key);
    if (it == keys->end()) return fail(os_error_text(ENOENT));
    keys->erase(it);
    return store(*keys);
}

Status registry_delete_value(std::string_view key, std::string_view name) {
    auto keys = load();
    if (!keys) return fail(keys.error());
    auto it = find_key(*keys, key);
    if (it == keys->end()) return {};
    auto before = it->values.size();
    std::erase_if(it->values, [&](const RegistryValue& v) { return same_key(v.name, name); });
    if (it->values.size() == before) return {};
    return store(*keys);
}

}  // namespace cv::platform
