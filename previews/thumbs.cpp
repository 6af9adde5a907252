#include "previews/thumbs.h"

#include <sys/stat.h>

#include <unordered_set>

#include "core/events.h"
#include "core/folders.h"
#include "footage/cache_files.h"
#include "footage/media.h"
#include "footage/state.h"
#include "previews/engine.h"
#include "previews/worker.h"

namespace cv::previews {

namespace fs = std::filesystem;
using footage::FootageStore;
using footage::ThumbJob;

namespace {

void send(const Json& payload) {
    if (footage::footage_events_ready()) emit_event("footage-thumb", payload);
}

struct Usable {
    uint64_t size = 0;
    uint64_t mtime = 0;
};

// A regular file above zero bytes with a video or still extension.
std::optional<Usable> usable_media(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string::npos ? std::string_view(path)
                                                       : std::string_view(path).substr(slash + 1);
    if (footage::media_kind_of_name(name) == footage::MediaKind::none) return std::nullopt;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return std::nullopt;
    return Usable{static_cast<uint64_t>(st.st_size),
                  st.st_mtim.tv_sec > 0 ? static_cast<uint64_t>(st.st_mtim.tv_sec) : 0};
}

}  // namespace

Json thumb_answer(const std::string& path, const std::string& id, const std::string& poster,
                  std::string_view err) {
    Json p = Json::object();
    p["path"] = path_to_text(path);
    p["id"] = id;
    p["poster"] = poster;
    p["err"] = err;
    return p;
}

void queue_thumbs(const std::vector<std::string>& paths) {
    footage::ensure_footage_state();
    const bool engine = find_preview_engine().has_value();
    fs::path cache_dir = footage::with_footage([](FootageStore& s) { return s.cache_dir; });

    std::vector<ThumbJob> jobs;
    const size_t n = std::min(paths.size(), kThumbBatchMax);
    for (size_t i = 0; i < n; ++i) {
        // The page holds paths in their text form.
        const std::string path = path_from_text(paths[i]);
        auto media = usable_media(path);
        if (!media) {
            send(thumb_answer(path, "", "", "not_found"));
            continue;
        }
        std::string id = footage::footage_content_id(path, media->size, media->mtime);
        fs::path poster = footage::poster_path(cache_dir, id);
        std::error_code ec;
        if (fs::exists(poster, ec))
            send(thumb_answer(path, id, path_to_string(poster), ""));
        else if (!engine)
            send(thumb_answer(path, id, "", "not_installed"));
        else
            jobs.push_back({std::move(id), path});
    }
    for (size_t i = n; i < paths.size(); ++i)
        send(thumb_answer(path_from_text(paths[i]), "", "", kThumbDropped));

    auto cut = footage::with_footage([&](FootageStore& s) {
        s.thumbs_asked_at = std::chrono::steady_clock::now();
        // The batch goes to the head in the order of its paths; an id already
        // waiting moves up instead of being made twice.
        std::unordered_set<std::string> batch;
        std::deque<ThumbJob> head;
        for (auto& job : jobs) {
            if (s.current_thumb && *s.current_thumb == job.id) continue;
            if (batch.insert(job.id).second) head.push_back(std::move(job));
        }
        for (auto& old : s.thumb_queue)
            if (!batch.contains(old.id)) head.push_back(std::move(old));
        s.thumb_queue = std::move(head);
        std::vector<ThumbJob> dropped;
        while (s.thumb_queue.size() > kThumbQueueMax) {
            dropped.push_back(std::move(s.thumb_queue.back()));
            s.thumb_queue.pop_back();
        }
        return dropped;
    });
    for (const auto& job : cut) send(thumb_answer(job.path, job.id, "", kThumbDropped));
    wake_preview_worker();
}

void cancel_thumbs() {
    footage::ensure_footage_state();
    footage::with_footage([](FootageStore& s) {
        s.thumb_queue.clear();
        s.thumbs_asked_at.reset();
    });
    wake_preview_worker();
}

}  // namespace cv::previews
