#include "media/media.h"

#include <atomic>

#include "media/media_api.h"
#include "platform/lazy_module.h"

namespace cv::media {

namespace {

const MediaApi* api(std::string* error) {
    static std::atomic<const MediaApi*> loaded{nullptr};
    if (const MediaApi* a = loaded.load(std::memory_order_acquire)) return a;
    auto table = platform::module_table<MediaApi>("libcv_media_ffmpeg.so", "cv_media_ffmpeg");
    if (table) {
        loaded.store(*table, std::memory_order_release);
        return *table;
    }
    if (error)
        *error = table.error().kind == platform::ModuleLoadError::Kind::not_found
                     ? "the media module " + table.error().detail + " is missing"
                     : "the media module cannot be loaded: " + table.error().detail;
    return nullptr;
}

}  // namespace

bool media_available(std::string* error) {
    return api(error) != nullptr;
}

Result<MediaProbe> probe_media(const std::filesystem::path& path) {
    std::string error;
    const MediaApi* a = api(&error);
    if (!a) return fail(error);
    return a->probe_media(path.string());
}

std::optional<double> probe_audio_duration(const std::filesystem::path& path) {
    const MediaApi* a = api(nullptr);
    if (!a) return std::nullopt;
    return a->probe_audio_duration(path.string());
}

Result<DecodedAudio> decode_audio_samples(const std::filesystem::path& path, uint64_t max_samples) {
    std::string error;
    const MediaApi* a = api(&error);
    if (!a) return fail(error);
    return a->decode_audio_samples(path.string(), max_samples);
}

Result<DecodedAudio> decode_audio_clip(const std::filesystem::path& path, double start_seconds,
                                       double duration_seconds) {
    std::string error;
    const MediaApi* a = api(&error);
    if (!a) return fail(error);
    return a->decode_audio_clip(path.string(), start_seconds, duration_seconds);
}

Result<uint64_t> decode_audio_stream(const std::filesystem::path& path, const AudioSink& sink) {
    std::string error;
    const MediaApi* a = api(&error);
    if (!a) return fail(error);
    return a->decode_audio_stream(path.string(), sink);
}

}  // namespace cv::media
