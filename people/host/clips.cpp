#include "people/host/clips.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>

#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "people/file_head.h"
#include "people/web.h"
#include "service/identity.h"

namespace cv::people {

namespace {

namespace fs = std::filesystem;

std::atomic<bool>& downloading() {
    static std::atomic<bool> flag{false};
    return flag;
}

struct ClearOnExit {
    ~ClearOnExit() { downloading().store(false); }
};

void download_clip(const WebClient& client, const fs::path& folder, const std::string& file) {
    WebGet get;
    get.url = service::service_base() + "/studio/host/v1/" + file;
    get.client = client;
    get.max_body = kMaxClipBytes;
    get.refuse_announced_excess = true;
    auto got = web_get(get);
    if (got.end != GetEnd::done || got.reply.body.empty()) return;
    // An error page or a cut body is no clip: nothing is kept.
    const auto& body = got.reply.body;
    const std::string ext = fs::path(file).extension().string().substr(1);
    if (!looks_like_clip(body, ext) ||
        (got.reply.head.length && *got.reply.head.length != body.size()))
        return;
    const fs::path target = folder / file;
    fs::path partial = target;
    partial += ".part";
    std::error_code ec;
    // Only a whole body takes the clip's name: a short write must not leave
    // a truncated clip that later calls count as present.
    if (!write_file_direct(partial, got.reply.body)) {
        fs::remove(partial, ec);
        return;
    }
    fs::rename(partial, target, ec);
    if (ec) fs::remove(partial, ec);
}

}  // namespace

bool looks_like_clip(std::string_view head, std::string_view ext) {
    if (ext == "webm") return head.starts_with("\x1A\x45\xDF\xA3");
    if (head.size() < 8) return false;
    const std::string_view box = head.substr(4, 4);
    for (std::string_view known : {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot"})
        if (box == known) return true;
    return false;
}

bool is_clip_name(std::string_view name) {
    if (name.empty() || name.size() > 4) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

std::vector<std::string> valid_clip_names(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    size_t taken = 0;
    for (const auto& n : names) {
        if (taken == kMaxClipNames) break;
        if (!is_clip_name(n)) continue;
        ++taken;
        // A name asked twice is one clip.
        if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    }
    return out;
}

Json find_present_host_files(const fs::path& folder, const std::vector<std::string>& names,
                             const std::string& ext) {
    Json have = Json::object();
    for (const auto& name : names) {
        const fs::path file = folder / (name + "." + ext);
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) continue;
        // A body kept by an older version that is no clip is fetched again.
        auto head = read_file_head(file, 8);
        if (head && looks_like_clip(*head, ext)) have[name] = path_to_string(file);
    }
    return have;
}

Result<Json> host_files(const std::vector<std::string>& names, const std::string& ext_arg) {
    const std::string ext = ext_arg == "mov" ? "mov" : "webm";
    auto root = studio_data_dir();
    if (!root) return fail("no_dir");
    const fs::path folder = *root / "host" / "v1";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) return fail("no_dir");

    const auto valid = valid_clip_names(names);
    Json have = find_present_host_files(folder, valid, ext);
    if (have.size() < valid.size() && !downloading().exchange(true)) {
        ClearOnExit clear;
        WebClient client;
        client.connect_timeout = std::chrono::seconds(10);
        client.total_timeout = std::chrono::seconds(120);
        for (const auto& name : valid)
            if (!have.contains(name)) download_clip(client, folder, name + "." + ext);
        have = find_present_host_files(folder, valid, ext);
        if (have.size() < valid.size())
            app_logf("ведущий: на диске {} из {} роликов", have.size(), valid.size());
    }
    Json out = Json::object();
    out["dir"] = path_to_string(folder);
    out["have"] = std::move(have);
    return out;
}

}  // namespace cv::people
