#include "inbox/ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "core/folders.h"
#include "core/regular_file.h"
#include "core/text.h"
#include "footage/changes.h"
#include "footage/media.h"
#include "footage/state.h"
#include "inbox/places.h"
#include "inbox/project.h"
#include "inbox/refresh.h"
#include "platform/presence.h"
#include "platform/process.h"

namespace cv::inbox {

namespace {

using footage::FootageStore;
using footage::with_footage;

bool is_folder(const std::string& p) {
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

std::string text_of(const fs::path& p) {
    return utf8_lossy(path_to_string(p));
}

// Copies the bytes of `from` into the open `out`, then its mode and times.
Status copy_into(int in, int out) {
    struct stat st {};
    if (::fstat(in, &st) != 0) return fail(platform::os_error_text(errno));
    for (;;) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (n == 0) break;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return fail(platform::os_error_text(errno));
        // A file system without the call: plain reads and writes.
        char buf[1 << 16];
        for (;;) {
            ssize_t r = ::read(in, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return fail(platform::os_error_text(errno));
            if (r == 0) break;
            for (ssize_t done = 0; done < r;) {
                ssize_t w = ::write(out, buf + done, static_cast<size_t>(r - done));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return fail(platform::os_error_text(errno));
                done += w;
            }
        }
        break;
    }
    (void)::fchmod(out, st.st_mode & 07777);
    timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::futimens(out, times);
    return {};
}

std::string numbered(const std::string& name, unsigned n) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + " " + std::to_string(n);
    return name.substr(0, dot) + " " + std::to_string(n) + name.substr(dot);
}

}  // namespace

std::string normalize_inbox_path(std::string_view path) {
    return footage::normalize_source_path(path);
}

Result<std::string> create_free_file(const std::string& dir, const std::string& name,
                                     unsigned max_n) {
    for (unsigned n = 1;; ++n) {
        if (max_n && n > max_n) return fail(std::string("no free name"));
        std::string candidate = path_to_string(fs::path(dir) / (n == 1 ? name : numbered(name, n)));
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) return fail(platform::os_error_text(errno));
    }
}

InboxState build_inbox_state() {
    InboxState st;
    auto reading = read_resolve_timeline(true);
    if (reading) {
        st.project = reading->project;
        st.guess = reading->guess;
        st.timeline = reading->timeline;
    }
    fs::path clip_to = clip_target_folder(reading);
    footage::ensure_footage_state();
    with_footage([&](FootageStore& s) {
        const auto& in = s.conf.inbox;
        if (reading)
            if (auto it = in.orders.find(reading->project); it != in.orders.end()) {
                st.asked = true;
                st.order = it->second;
            }
        st.clip = !in.clip_off;
        st.own = text_of(own_clip_dir());
        st.clip_to = text_of(clip_to);
        for (const auto& d : screenshot_dirs()) st.shots.push_back(text_of(d));
        if (auto d = existing_downloads_dir()) st.dl = text_of(*d);
        if (auto d = existing_desktop_dir()) st.desk = text_of(*d);
        for (const auto& d : messenger_dirs()) st.msg.push_back(text_of(d));
        st.dirs = in.dirs;
        st.off = in.off;
    });
    return st;
}

Json footage_inbox_state(std::optional<bool> pass) {
    footage::ensure_footage_state();
    if (pass.value_or(false)) {
        footage::poll_dir_stamps();
        refresh_inbox();
        return nullptr;
    }
    return json::to_json(build_inbox_state());
}

Status inbox_set_source(const std::string& kind, bool on) {
    static constexpr std::string_view kKinds[] = {"dl", "desk", "clip", "order", "screen"};
    if (std::find(std::begin(kKinds), std::end(kKinds), kind) == std::end(kKinds))
        return fail(std::string("bad_args"));
    footage::ensure_footage_state();
    with_footage([&](FootageStore& s) {
        auto& in = s.conf.inbox;
        if (kind == "clip") {
            in.clip_off = !on;
        } else {
            std::erase(in.off, kind);
            if (!on) in.off.push_back(kind);
        }
        footage::save_footage_conf(s);
    });
    refresh_inbox();
    return {};
}

void inbox_set_clip(bool on) {
    footage::ensure_footage_state();
    with_footage([&](FootageStore& s) {
        s.conf.inbox.clip_off = !on;
        footage::save_footage_conf(s);
    });
}

Status inbox_add_dir(const std::string& path) {
    std::string norm = normalize_inbox_path(path);
    if (!is_folder(norm)) return fail(std::string("Папка не найдена"));
    footage::ensure_footage_state();
    with_footage([&](FootageStore& s) {
        auto& dirs = s.conf.inbox.dirs;
        std::string key = footage::footage_key(norm);
        if (std::none_of(dirs.begin(), dirs.end(),
                         [&](const std::string& d) { return footage::footage_key(d) == key; }))
            dirs.push_back(norm);
        footage::save_footage_conf(s);
    });
    refresh_inbox();
    return {};
}

void inbox_rm_dir(const std::string& path) {
    footage::ensure_footage_state();
    std::string key = footage::footage_key(normalize_inbox_path(path));
    with_footage([&](FootageStore& s) {
        std::erase_if(s.conf.inbox.dirs,
                      [&](const std::string& d) { return footage::footage_key(d) == key; });
        footage::save_footage_conf(s);
    });
    refresh_inbox();
}

Status inbox_set_order(const std::string& project, const std::string& path) {
    if (is_blank(project)) return fail(std::string("Нет проекта DaVinci"));
    std::string norm = normalize_inbox_path(path);
    if (!norm.empty() && !is_folder(norm)) return fail(std::string("Папка не найдена"));
    footage::ensure_footage_state();
    with_footage([&](FootageStore& s) {
        s.conf.inbox.orders[project] = norm;
        footage::save_footage_conf(s);
    });
    refresh_inbox();
    return {};
}

void inbox_hide(const std::vector<std::string>& ids) {
    footage::ensure_footage_state();
    const uint64_t now = inbox_unix_now();
    with_footage([&](FootageStore& s) {
        auto& in = s.conf.inbox;
        std::unordered_set<std::string> live_drops;
        for (const auto& p : in.picked)
            if (auto f = plain_file(p.text)) live_drops.insert(footage::footage_item_id(p.text));
        std::erase_if(in.hidden, [&](const footage::StampedText& h) {
            uint64_t age = now > h.at ? now - h.at : 0;
            return age >= kHiddenExpirySecs && !live_drops.contains(h.text);
        });
        std::unordered_set<std::string> present;
        for (const auto& h : in.hidden) present.insert(h.text);
        for (size_t i = 0; i < ids.size() && i < 5000; ++i)
            if (present.insert(ids[i]).second) in.hidden.push_back({ids[i], now});
        footage::save_footage_conf(s);
    });
    refresh_inbox();
}

void inbox_unhide(const std::vector<std::string>& ids) {
    footage::ensure_footage_state();
    std::unordered_set<std::string> gone(ids.begin(), ids.end());
    with_footage([&](FootageStore& s) {
        std::erase_if(s.conf.inbox.hidden,
                      [&](const footage::StampedText& h) { return gone.contains(h.text); });
        footage::save_footage_conf(s);
    });
    refresh_inbox();
}

uint64_t inbox_drop(const std::vector<std::string>& paths) {
    footage::ensure_footage_state();
    const uint64_t now = inbox_unix_now();
    uint64_t accepted = 0;
    with_footage([&](FootageStore& s) {
        auto& in = s.conf.inbox;
        std::unordered_set<std::string> dropped_ids;
        for (size_t i = 0; i < paths.size() && i < 50; ++i) {
            // The refresh lists plain files only, links not followed: the
            // drop takes what the refresh will list.
            auto f = plain_file(paths[i]);
            if (!f || !is_footage_file(paths[i])) continue;
            std::string norm = normalize_inbox_path(paths[i]);
            dropped_ids.insert(footage::footage_item_id(norm));
            std::string key = footage::footage_key(norm);
            std::erase_if(in.picked, [&](const footage::StampedText& p) {
                return footage::footage_key(p.text) == key;
            });
            in.picked.push_back({norm, now});
            ++accepted;
        }
        std::erase_if(in.picked, [](const footage::StampedText& p) { return !plain_file(p.text); });
        if (in.picked.size() > 300) in.picked.erase(in.picked.begin(), in.picked.end() - 300);
        std::erase_if(in.hidden,
                      [&](const footage::StampedText& h) { return dropped_ids.contains(h.text); });
        footage::save_footage_conf(s);
    });
    refresh_inbox();
    return accepted;
}

Result<std::string> inbox_copy(const std::string& id) {
    footage::ensure_footage_state();
    auto source = with_footage([&](FootageStore& s) -> std::optional<std::string> {
        auto it = s.items.find(id);
        if (it == s.items.end()) return std::nullopt;
        return it->second.path;
    });
    if (!source) return fail(std::string("Файл не найден"));
    // The project open now: Resolve may have switched since the last reading.
    auto reading = read_resolve_timeline(true);
    if (!reading) return fail(std::string("DaVinci не подключён"));
    std::string folder =
        with_footage([&](FootageStore& s) { return inbox_order_folder(s, reading->project); });
    if (folder.empty()) return fail(std::string("Для этого проекта папка не выбрана"));
    // An unplugged drive leaves its empty folder behind: a copy made there
    // would land on the system disk, not on the drive.
    if (platform::drive_away(folder))
        return fail(std::string("Диск с папкой этого проекта не подключён"));
    // Only "Вставки" is made: a project folder that is not there (a drive
    // unplugged before its mount point was ever known) is not made anew on
    // the system disk.
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return fail(std::string("Папка этого проекта не найдена"));
    fs::path target_dir = fs::path(folder) / "Вставки";
    fs::create_directories(target_dir, ec);
    if (ec) return fail(platform::os_error_text(ec.value()));
    std::string name = path_to_string(fs::path(*source).filename());
    if (name.empty() || name == "." || name == "..") return fail(std::string("Файл не найден"));

    // Only a regular file is copied: a pipe put in its place would hold the
    // copy until a writer came.
    auto in = open_regular(*source);
    if (!in) return fail(in.error());
    // The target is created exclusively: a copy never replaces a file, two
    // copies at once never share a name.
    auto target = create_free_file(path_to_string(target_dir), name);
    if (!target) return fail(target.error());
    int out = ::open(target->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    Status copied =
        out < 0 ? Status(fail(platform::os_error_text(errno))) : copy_into(in->get(), out);
    if (out >= 0 && ::close(out) != 0 && copied) copied = fail(platform::os_error_text(errno));
    if (!copied) {
        fs::remove(*target, ec);
        return fail(copied.error());
    }
    platform::remember_read(folder);
    refresh_inbox();
    return *target;
}

}  // namespace cv::inbox
