#include "people/upload.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/app_info.h"
#include "core/name_text.h"
#include "core/text.h"
#include "media/media.h"
#include "people/mp3_api.h"
#include "people/web.h"
#include "platform/lazy_module.h"
#include "service/identity.h"

namespace cv::people {

namespace {

const Mp3Api* mp3_api(std::string* error) {
    static const auto table = platform::module_table<Mp3Api>("libcv_mp3_lame.so", "cv_mp3_lame");
    if (table) return *table;
    if (error) *error = "the MP3 module cannot be loaded: " + table.error().detail;
    return nullptr;
}

}  // namespace

bool mp3_encoder_available(std::string* error) {
    return mp3_api(error) != nullptr;
}

Result<EncodedTrack> encode_track_mp3(const std::filesystem::path& path) {
    auto clip = media::decode_audio_clip(path, 0, kMaxTrackSeconds);
    if (!clip) return fail(std::move(clip.error()));
    const uint64_t channels = clip->channels ? clip->channels : 1;
    const uint64_t frames = clip->samples.size() / channels;
    const uint32_t rate = clip->sample_rate;
    if (rate == 0 || frames < rate) return fail("shorter than a second");
    const double seconds = static_cast<double>(frames) / rate;

    const uint64_t fade = seconds >= 239.5 ? std::min<uint64_t>(frames, uint64_t(2) * rate) : 0;
    std::vector<float> stereo(frames * 2);
    const float* in = clip->samples.data();
    for (uint64_t i = 0; i < frames; ++i) {
        float gain = 1.0f;
        if (fade && i + fade > frames)
            gain = static_cast<float>(static_cast<double>(frames - i) / static_cast<double>(fade));
        const float* frame = in + i * channels;
        const float left = frame[0] * gain;
        const float right = (channels > 1 ? frame[1] : frame[0]) * gain;
        stereo[2 * i] = std::clamp(left, -1.0f, 1.0f);
        stereo[2 * i + 1] = std::clamp(right, -1.0f, 1.0f);
    }
    clip->samples = {};

    std::string why;
    const Mp3Api* api = mp3_api(&why);
    if (!api) return fail(std::move(why));
    EncodedTrack out;
    out.seconds = seconds;
    if (!api->encode_stereo(stereo.data(), frames, rate, &out.mp3))
        return fail("the MP3 encoder failed");
    return out;
}

std::string upload_title(std::string_view title) {
    std::u32string kept;
    for (char32_t c : utf8_decode(title)) {
        if (is_control_char(c)) continue;
        kept.push_back(c);
        if (kept.size() == 120) break;
    }
    return utf8_encode(kept);
}

std::string duration_text(double seconds) {
    return fmt::format("{:.2f}", seconds);
}

Result<Json> people_track_upload(const std::string& path, const std::string& title) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return fail("read");
    auto track = encode_track_mp3(path);
    if (!track) return fail("read");
    std::vector<FormPart> parts = {
        {"hwid", service::hardware_id(), "", ""},
        {"token", service::stored_auth_token(), "", ""},
        {"dev", service::kDevBuild ? "true" : "false", "", ""},
        {"version", kAppVersion, "", ""},
        {"title", upload_title(title), "", ""},
        {"dur", duration_text(track->seconds), "", ""},
        {"file", std::move(track->mp3), "track.mp3", "audio/mpeg"},
    };
    WebClient client;
    client.connect_timeout = std::chrono::seconds(8);
    client.total_timeout = std::chrono::seconds(90);
    auto reply =
        web_post_form(client, service::service_base() + "/api_studio_people_track.php", parts);
    // Only no answer is "net"; a reachable service's error page is not.
    if (!reply) return fail("net");
    if (reply->head.status < 200 || reply->head.status > 299) return fail("server");
    auto parsed = json::parse(reply->body);
    if (!parsed) return fail("bad_reply");
    return json::without_marks(std::move(*parsed));
}

}  // namespace cv::people
