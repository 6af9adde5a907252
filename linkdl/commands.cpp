#include "linkdl/commands.h"

#include <sys/stat.h>

#include "core/clock.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/json_member.h"
#include "core/log.h"
#include "core/owned_files.h"
#include "core/text.h"
#include "linkdl/download.h"
#include "linkdl/errors.h"
#include "linkdl/formats.h"
#include "linkdl/probe.h"
#include "linkdl/state.h"
#include "linkdl/url.h"
#include "platform/user_paths.h"

namespace cv::linkdl {

LinkStateReply linkdl_state() {
    link_downloader_state();
    return link_tools_status();
}

Result<LinkStateReply> linkdl_set_dir(const std::string& path) {
    link_downloader_state();
    std::string folder(trim_space(platform::native_separators(path)));
    if (folder.empty() || !platform::is_absolute_user_folder(folder)) return fail("bad_path");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) return fail("bad_path");
    set_link_download_dir(path_to_string(fs::path(folder)));
    app_log("linkdl: папка сохранения изменена");
    return link_tools_status();
}

Result<LinkStateReply> linkdl_tools_update() {
    link_downloader_state();
    if (link_tools_ready()) {
        update_ytdlp(true);
    } else if (auto r = install_link_tools(); !r) {
        // The installer's own words are in the log; the page gets the kind.
        return fail(link_error_reply(LinkError{"no_tools", ""}));
    }
    return link_tools_status();
}

namespace {

using json::text_of;

// The normalised link when it keys to `key`.
std::optional<std::string> keyed_link(const std::string& candidate, const std::string& key) {
    std::string link = check_link_url(candidate);
    if (link.empty() || link_key(link) != key) return std::nullopt;
    return link;
}

void remove_tree_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// Still the file this item placed: same size and modification time as at the end.
bool is_items_own_file(const LdItem& item) {
    struct stat st {};
    if (item.path.empty() || ::lstat(item.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const uint64_t t = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ull +
                       static_cast<uint64_t>(st.st_mtim.tv_nsec);
    return static_cast<uint64_t>(st.st_size) == item.size && item.file_time != 0 &&
           t == item.file_time;
}

}  // namespace

bool is_link_item_id(std::string_view id) {
    if (id.empty() || id.size() > 32) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

Result<LdItem> enqueue_link_download(const std::string& key, const StartOpts& opts) {
    link_downloader_state();
    const std::string gone = link_error_reply(LinkError{"gone", ""});
    if (!is_probe_key(key)) return fail(gone);
    auto info = read_probe_cache(key);
    if (!info) return fail(gone);

    LdItem item;
    item.key = key;
    const std::string webpage = text_of(*info, "webpage_url");
    std::string candidate = text_of(*info, "original_url");
    if (candidate.empty()) candidate = webpage;
    if (auto link = keyed_link(candidate, key))
        item.url = *link;
    else if (auto page = keyed_link(webpage, key))
        item.url = *page;
    else
        item.url = candidate;
    item.site = site_display_name(*info, webpage);
    item.title = text_of(*info, "title");
    for (auto k : {"channel", "uploader", "creator"}) {
        item.channel = text_of(*info, k);
        if (!item.channel.empty()) break;
    }
    if (auto it = info->find("duration"); it != info->end() && it->is_number())
        item.duration = it->get<double>();

    if (opts.from || opts.to) {
        const double start = opts.from && *opts.from > 0 ? *opts.from : 0;
        const double bound = item.duration > 0 ? item.duration : std::numeric_limits<double>::max();
        const double end = std::min(bound, opts.to ? *opts.to : item.duration);
        if (!(start + 0.05 < end))
            return fail(R"({"err":"unknown","err_text":"Конец отрезка должен быть позже начала"})");
        item.from = start;
        item.to = end;
    }
    if (opts.audio_only) {
        item.label = "Звук";
    } else {
        const auto formats = parse_link_formats(*info);
        const uint32_t height = target_height(available_heights(formats), opts.quality);
        if (height != 0)
            if (auto best = rank_video_format(formats, height))
                item.label = quality_label(best->height, best->width);
    }
    std::error_code ec;
    for (auto ext : {"jpg", "jpeg", "webp", "png"}) {
        const fs::path thumb = linkdl_dir() / "thumbs" / (key + "." + ext);
        if (fs::exists(thumb, ec)) {
            item.thumb = path_to_string(thumb);
            break;
        }
    }
    item.id = new_link_item_id();
    item.quality = opts.quality;
    item.audio_only = opts.audio_only;
    item.state = "queued";
    item.stage = std::string(kStageQueued);
    item.at = unix_seconds();
    item.name = std::string(trim_space(opts.name.value_or("")));
    app_log("linkdl: " + item.id + " в очередь — " + item.site + " " +
            (opts.audio_only ? std::string("звук") : item.label) +
            (opts.from || opts.to ? " (отрезок)" : ""));
    return upsert_link_item(item, true);
}

Result<LdItem> linkdl_retry(const std::string& id) {
    link_downloader_state();
    auto item = find_link_item(id);
    if (!item) return fail("no_item");
    if (item->state == "canceled" || item->state == "error") {
        LdItem reset = reset_link_item(*item);
        replace_link_item(reset);
        track_running_link_job(id, false);
        return upsert_link_item(reset, false);
    }
    if (item->state == "done") {
        LdItem again = reset_link_item(*item);
        again.id = new_link_item_id();
        again.path.clear();
        again.size = 0;
        again.file_time = 0;
        again.at = unix_seconds();
        return upsert_link_item(again, true);
    }
    return *item;
}

Status linkdl_cancel(const std::string& id) {
    link_downloader_state();
    if (!is_link_item_id(id)) return fail("bad_args");
    const bool was_queued = dequeue_link_job(id);
    auto item = find_link_item(id);
    // No such item: nothing runs under this id, and a mark would stay for good.
    if (!item && !was_queued) return {};
    if (item && is_finished_state(item->state)) return {};
    if (was_queued || (item && item->state == "queued")) {
        // Not in the queue but still "queued": the worker has just taken it.
        // The mark stops that job too, and the job's end removes the folder.
        const bool taken = !was_queued;
        if (taken) track_running_link_job(id, true);
        update_link_item(
            id,
            [](LdItem& i) {
                i.state = "canceled";
                i.err = "canceled";
                i.err_text = "Отменено";
                i.stage.clear();
            },
            Publish::final);
        if (!taken) remove_tree_quietly(link_work_folder(link_download_dir(), id));
        return {};
    }
    track_running_link_job(id, true);
    return {};
}

void linkdl_remove(const std::vector<std::string>& ids, bool delete_files) {
    link_downloader_state();
    for (const auto& id : ids) {
        if (!is_link_item_id(id)) continue;
        auto item = find_link_item(id);
        if (!item) continue;
        if (!is_finished_state(item->state)) {
            dequeue_link_job(id);
            track_running_link_job(id, true);
        }
        remove_tree_quietly(link_work_folder(link_download_dir(), id));
        // Only the file this item placed: a later download that took the
        // same name after it was moved away is not this item's to delete.
        if (delete_files && item->state == "done") {
            // Through the record of the program's files; a download from a
            // build before it, by the size and time the item kept.
            if (owns_file(item->path)) {
                (void)remove_owned_file(item->path);
            } else if (is_items_own_file(*item)) {
                std::error_code ec;
                fs::remove(item->path, ec);
            }
        }
        drop_link_item(id);
    }
    save_link_history();
}

void linkdl_clear_history() {
    link_downloader_state();
    const fs::path dir = link_download_dir();
    for (const auto& id : drop_finished_link_items())
        remove_tree_quietly(link_work_folder(dir, id));
    save_link_history();
}

}  // namespace cv::linkdl
