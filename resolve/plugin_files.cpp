#include "resolve/plugin_files.h"

#include <algorithm>
#include <system_error>

#include "core/files.h"
#include "core/text.h"

namespace cv::resolve {

namespace fs = std::filesystem;

Result<ListChange> update_wi_plugins_list(const fs::path& list, bool on,
                                          const std::function<bool()>& resolve_running) {
    std::string text;
    std::error_code ec;
    bool present_file = fs::exists(list, ec);
    if (present_file) {
        auto read = read_file(list);
        if (!read) return fail("список не прочитан (" + read.error() + ")");
        text = std::move(*read);
    } else if (ec) {
        return fail(ec.message());
    }

    std::vector<std::string> entries;
    bool present = false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_ascii(line);
        if (!line.empty()) {
            if (line == kPluginId)
                present = true;
            else
                entries.emplace_back(line);
        }
        start = end + 1;
    }
    if (present == on) return ListChange::unchanged;
    if (resolve_running && resolve_running()) return ListChange::resolve_running;
    if (on) entries.emplace_back(kPluginId);

    if (entries.empty()) {
        fs::remove(list, ec);
        if (ec) return fail(ec.message());
        return ListChange::deleted;
    }
    std::string out;
    for (const auto& e : entries) out += e + "\n\n";
    if (auto wrote = write_file_atomic(list, out); !wrote) return fail(wrote.error());
    return ListChange::written;
}

}  // namespace cv::resolve
