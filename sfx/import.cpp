#include "sfx/import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "core/config.h"
#include "core/events.h"
#include "core/folders.h"
#include "core/locked.h"
#include "core/regular_file.h"
#include "core/text.h"
#include "media/media.h"
#include "platform/presence.h"
#include "platform/process.h"
#include "sfx/drop_scan.h"
#include "sfx/sources.h"
#include "sfx/wav.h"

namespace cv::sfx {

namespace fs = std::filesystem;

namespace {

std::mutex& import_lock() {
    static std::mutex m;
    return m;
}

// The files the imports of this process made, for their undo.
Locked<std::vector<std::string>>& imported() {
    static Locked<std::vector<std::string>> i;
    return i;
}

std::string os_error(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

bool is_video(const std::string& ext) {
    return ext == "mp4" || ext == "mov" || ext == "m4v";
}

bool within_sources(const std::string& key, const std::vector<std::string>& sources) {
    std::vector<std::string> keys;
    for (const auto& s : sources) keys.push_back(sfx_exact_key(s));
    return key_is_known(key, keys);
}

bool is_there(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Stem and extension as the numbered names use them (the extension keeps
// its letter case).
std::pair<std::string, std::string> split_name(const fs::path& file) {
    // The name's bytes: the copy keeps a name that is not UTF-8 as it is.
    std::string name = file.filename().string();
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {name, ""};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

fs::path numbered(const fs::path& dir, const std::string& stem, const std::string& ext, int n) {
    std::string name = stem + " (" + std::to_string(n) + ")";
    if (!ext.empty()) name += "." + ext;
    return dir / name;
}

// The first name in `dir` that is free or already holds the bytes of
// `content`; `present` tells which.
fs::path place_for(const fs::path& dir, const fs::path& content, const std::string& stem,
                   const std::string& ext, bool& present) {
    fs::path candidate = dir / (ext.empty() ? stem : stem + "." + ext);
    for (int n = 1;; ++n) {
        if (n > 1) candidate = numbered(dir, stem, ext, n);
        if (!is_there(candidate)) {
            present = false;
            return candidate;
        }
        std::error_code ec;
        if (fs::equivalent(candidate, content, ec) || same_file_content(candidate, content)) {
            present = true;
            return candidate;
        }
    }
}

// Every byte of `in` to `out`: in the kernel where it can, else by buffer.
bool copy_bytes(int in, int out) {
    for (;;) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (n == 0) return true;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return false;
        break;
    }
    std::vector<char> buf(1 << 16);
    for (;;) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return false;
            done += w;
        }
    }
}

bool is_empty_file(const fs::path& p) {
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    return !ec && size == 0;
}

// Copies through "<target>.part", so a failed copy leaves nothing behind.
// The source is read through open_regular (a pipe put in its place since the
// drop was scanned is refused, not waited on) and the part is made fresh.
bool copy_into(const fs::path& source, const fs::path& target) {
    struct stat st {};
    auto in = open_regular(source, st);
    if (!in) return false;
    fs::path part = target;
    part += ".part";
    std::error_code ec;
    fs::remove(part, ec);  // an earlier try's leftover
    FileFd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777));
    if (!out) return false;
    bool ok = copy_bytes(in->get(), out.get());
    ok = ::close(out.release()) == 0 && ok;
    if (ok) fs::rename(part, target, ec);
    if (!ok || ec) {
        fs::remove(part, ec);
        return false;
    }
    return is_there(target);
}

fs::path tool_path() {
    if (auto self = platform::running_program_path()) {
        fs::path beside = self->parent_path() / "ffmpeg";
        std::error_code ec;
        if (fs::is_regular_file(beside, ec)) return beside;
    }
    return "ffmpeg";
}

// The first audio track of a video as 16-bit PCM WAV at `out`: the own
// decoder, streaming, so an hour-long video costs no more memory than a
// clip; else (a track it cannot decode) the ffmpeg program.
bool convert_video(const fs::path& source, const fs::path& out) {
    if (write_wav_stream(source, out)) return true;
    fs::path part = out;
    part += ".part";
    platform::SpawnOptions o;
    o.argv = {tool_path().string(),
              "-nostdin",
              "-v",
              "error",
              "-y",
              "-i",
              source.string(),
              "-map",
              "0:a:0",
              "-vn",
              "-c:a",
              "pcm_s16le",
              "-f",
              "wav",
              part.string()};
    auto r = platform::run_process(o, std::chrono::minutes(30));
    std::error_code ec;
    if (r && r->exit_code == 0 && !r->timed_out && fs::file_size(part, ec) > 44 && !ec) {
        fs::rename(part, out, ec);
        if (!ec) return true;
    }
    fs::remove(part, ec);
    return false;
}

}  // namespace

bool same_file_content(const fs::path& a, const fs::path& b) {
    struct stat sa {
    }, sb{};
    auto fa = open_regular(a, sa);
    auto fb = open_regular(b, sb);
    if (!fa || !fb || sa.st_size != sb.st_size) return false;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    // Whole buffers from each side, so short reads cannot misalign them.
    auto fill = [](int fd, std::vector<char>& buf) -> ssize_t {
        size_t got = 0;
        while (got < buf.size()) {
            ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        return static_cast<ssize_t>(got);
    };
    for (;;) {
        const ssize_t na = fill(fa->get(), ba), nb = fill(fb->get(), bb);
        if (na < 0 || nb < 0 || na != nb) return false;
        if (na == 0) return true;
        if (!std::equal(ba.begin(), ba.begin() + na, bb.begin())) return false;
    }
}

Result<SfxImportResult> import_sfx_files(const std::vector<std::string>& files, Section section,
                                         const std::optional<std::string>& dest) {
    std::unique_lock lock(import_lock(), std::try_to_lock);
    if (!lock.owns_lock()) return fail("busy");

    const Config config = load_config();
    const auto& sources = section == Section::music ? config.music_paths : config.sfx_paths;
    fs::path dir;
    if (dest) {
        if (!within_sources(sfx_exact_key(*dest), sources))
            return fail("Эта папка не среди источников");
        dir = *dest;
    } else {
        dir = get_import_dir(section);
    }
    // A folder on a drive that is unplugged: made now it would be on the
    // system disk, hidden under the drive once it is back.
    if (platform::on_away_drive(path_to_string(dir))) return fail("Диск этой папки не подключён");
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(os_error(ec));

    SfxImportResult out;
    out.dir = dir.string();
    const uint64_t total = files.size();
    for (uint64_t i = 0; i < total; ++i) {
        const fs::path source(files[i]);
        auto [stem, ext] = split_name(source);
        bool ok = false, present = false;
        fs::path target;
        if (!is_regular_path(source) || is_empty_file(source)) {
            // A pipe, socket or device is neither copied nor converted; a
            // file of no bytes holds no sound.
        } else if (is_video(lower_ext(files[i]))) {
            // Converted beside the destination first, then judged by its
            // bytes like any copy.
            fs::path fresh;
            for (int n = 0; fresh.empty() || is_there(fresh); ++n)
                fresh =
                    dir / (".cv-import-" + std::to_string(i) + "-" + std::to_string(n) + ".wav");
            if (convert_video(source, fresh)) {
                target = place_for(dir, fresh, stem, "wav", present);
                if (present) {
                    ok = true;
                } else {
                    fs::rename(fresh, target, ec);
                    ok = !ec;
                }
            }
            fs::remove(fresh, ec);
        } else {
            target = place_for(dir, source, stem, ext, present);
            ok = present || copy_into(source, target);
        }
        if (!ok) {
            ++out.failed;
        } else {
            const std::string text = target.string();
            if (present) {
                ++out.same;
            } else {
                ++out.added;
                out.new_paths.push_back(text);
            }
            out.paths.push_back(text);
        }
        emit_event("sfx-import-progress", Json{{"done", i + 1}, {"total", total}});
    }
    imported().with([&](std::vector<std::string>& list) {
        list.insert(list.end(), out.new_paths.begin(), out.new_paths.end());
    });
    if (!dest && out.added + out.same > 0) {
        const std::string key = sfx_exact_key(out.dir);
        update_config([&](Config& c) {
            auto& list = section == Section::music ? c.music_paths : c.sfx_paths;
            if (within_sources(key, list)) return;
            list.push_back(out.dir);
            out.source_added = true;
        });
    }
    return out;
}

uint64_t sfx_import_undo(const std::vector<std::string>& paths) {
    return imported().with([&](std::vector<std::string>& list) {
        uint64_t deleted = 0;
        for (const auto& p : paths) {
            auto it = std::find(list.begin(), list.end(), p);
            if (it == list.end()) continue;
            *it = std::move(list.back());
            list.pop_back();
            std::error_code ec;
            if (fs::is_regular_file(fs::symlink_status(p, ec)) && fs::remove(p, ec)) ++deleted;
        }
        return deleted;
    });
}

}  // namespace cv::sfx
