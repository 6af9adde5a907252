#pragma once
// Audio and video files through FFmpeg's libraries, which live in a module
// loaded on first use (libcv_media_ffmpeg.so, docs/design.md): callers see
// only these records, never an FFmpeg header. Every function opens its file
// itself, closes it before returning, and may run on any thread at once.
// Only a regular file is read: a named pipe, socket or device answers "not a
// regular file: ..." at once (core/regular_file.h), FFmpeg never opens a path.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace cv::media {

enum class StreamKind : uint8_t { audio, video, subtitle, data, attachment, unknown };

// One stream of a container, as its headers (and, for probe_media, the first
// packets) describe it. Numbers a stream does not state are 0.
struct StreamInfo {
    int index = 0;  // the container's stream number
    StreamKind kind = StreamKind::unknown;
    std::string codec;    // FFmpeg's codec name: "pcm_s16le", "aac", "h264"; "" unknown
    double duration = 0;  // seconds
    uint32_t sample_rate = 0;
    uint32_t channels = 0;
    uint32_t bits_per_sample = 0;  // declared depth (FLAC, PCM), else 0
    uint32_t width = 0;
    uint32_t height = 0;
    double frame_rate = 0;  // frames per second of a video stream
    // As the container states them (ffprobe's avg_frame_rate and
    // r_frame_rate); 0 when a rate is unknown.
    double average_rate = 0;
    double base_rate = 0;
    std::string pixel_format;  // "yuv420p", "yuva420p"; "" unknown
    // The shape of one sample (pixel), width over height; 1:1 when unstated.
    // A 1440x1080 picture of 4:3 samples is shown 1920x1080.
    uint32_t sample_aspect_num = 1;
    uint32_t sample_aspect_den = 1;
    int rotation = 0;               // display matrix, counter-clockwise degrees, whole
    bool attached_picture = false;  // cover art, not a moving picture
    bool alpha_mode = false;        // the stream's "alpha_mode" tag is "1"
};

struct MediaProbe {
    std::string container;  // FFmpeg's format name: "wav", "mov,mp4,m4a,3gp,3g2,mj2", ...
    double duration = 0;    // seconds, 0 when the container cannot tell
    std::vector<StreamInfo> streams;
};

// Decoded audio: interleaved frames at full scale ±1.0, whole frames only.
// bits_per_sample/is_float is the source format a WAV copy keeps: 16 or 24
// bits integer, or 32 bits float.
struct DecodedAudio {
    std::vector<float> samples;
    uint32_t channels = 0;
    uint32_t sample_rate = 0;
    uint16_t bits_per_sample = 0;
    bool is_float = false;
    uint64_t frames() const { return channels ? samples.size() / channels : 0; }
};

// Any file FFmpeg reads (footage, audio): container, duration and every
// stream. Reads the stream headers and, where they leave numbers out, the
// first packets. Errors: the system's or FFmpeg's text.
Result<MediaProbe> probe_media(const std::filesystem::path& path);

// The sound library's formats only (WAV, raw MPEG audio, FLAC, MP4/M4A, Ogg,
// told by their leading bytes): the duration of the first audio stream in
// seconds, from the headers where they state it, else from the end of its
// last packet. None when the file cannot be opened or measured. Decodes
// nothing.
std::optional<double> probe_audio_duration(const std::filesystem::path& path);

// The first decodable audio stream of a sound library file, whole: at most
// `max_samples` interleaved samples ("слишком длинный" past it; "пустой
// файл" when nothing came out). Codecs: PCM, A-law, µ-law, MS and IMA ADPCM,
// MP3, AAC, Vorbis, FLAC; MPEG layers 1/2 and Opus are recognised but not
// decoded. Encoder delay and padding are trimmed.
Result<DecodedAudio> decode_audio_samples(const std::filesystem::path& path, uint64_t max_samples);

// Only the window [start, start + duration) in seconds, decoded from the
// start of the file ("пустой кусок" when the window holds nothing).
Result<DecodedAudio> decode_audio_clip(const std::filesystem::path& path, double start_seconds,
                                       double duration_seconds);

// Receives decoded audio piece by piece: `frames` interleaved frames at full
// scale, the same channel count and rate on every call. Answers false to
// stop the decoding.
using AudioSink = std::function<bool(const float* samples, uint64_t frames, uint32_t channels,
                                     uint32_t sample_rate)>;

// What decode_audio_samples decodes, handed to `sink` as it comes instead of
// held: memory stays at one decoded buffer whatever the length (the import
// of a long video's sound). Answers the frames handed over; "пустой файл"
// when none came, the decoder's text on a failure before the first.
Result<uint64_t> decode_audio_stream(const std::filesystem::path& path, const AudioSink& sink);

// Whether the FFmpeg module can be loaded (its failure text in `error`).
bool media_available(std::string* error = nullptr);

}  // namespace cv::media
