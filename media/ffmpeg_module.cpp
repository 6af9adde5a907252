// The FFmpeg side of media/media.h: the only file that includes FFmpeg's
// headers. Built as libcv_media_ffmpeg.so and loaded on first use.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "core/memory.h"
#include "core/regular_file.h"
#include "media/media_api.h"

namespace cv::media {

namespace {

std::string av_error_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

void init_once() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

// ---- opening files ----------------------------------------------------------

// FFmpeg reads through a descriptor this side opened with open_regular, never
// through its own open of a path: a named pipe or device in a sound's place
// is refused instead of holding the thread for good.
struct FileIo {
    FileFd fd;
    AVIOContext* pb = nullptr;
    FileIo() = default;
    FileIo(const FileIo&) = delete;
    FileIo& operator=(const FileIo&) = delete;
    ~FileIo() {
        if (!pb) return;
        av_freep(&pb->buffer);
        avio_context_free(&pb);
    }
};

int io_read(void* opaque, uint8_t* buf, int size) {
    const int fd = static_cast<FileIo*>(opaque)->fd.get();
    for (;;) {
        ssize_t n = ::read(fd, buf, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR_EOF;
        return static_cast<int>(n);
    }
}

int64_t io_seek(void* opaque, int64_t offset, int whence) {
    const int fd = static_cast<FileIo*>(opaque)->fd.get();
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return AVERROR(errno);
        return st.st_size;
    }
    off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

Result<std::unique_ptr<FileIo>> open_file_io(const std::string& path) {
    auto fd = open_regular(path);
    if (!fd) return fail(fd.error());
    auto io = std::make_unique<FileIo>();
    io->fd = std::move(*fd);
    constexpr int kBuffer = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    if (!buffer) return fail(av_error_text(AVERROR(ENOMEM)));
    io->pb = avio_alloc_context(buffer, kBuffer, 0, io.get(), io_read, nullptr, io_seek);
    if (!io->pb) {
        av_free(buffer);
        return fail(av_error_text(AVERROR(ENOMEM)));
    }
    return io;
}

// Files a container names itself (a playlist's parts, an image sequence's
// frames): local paths only, opened by the same rule.
int nested_open(AVFormatContext*, AVIOContext** pb, const char* url, int flags, AVDictionary**) {
    if (flags & AVIO_FLAG_WRITE) return AVERROR(EPERM);
    std::string path(url ? url : "");
    if (path.starts_with("file:")) path.erase(0, 5);
    if (!path.starts_with("/")) return AVERROR(EPERM);
    auto io = open_file_io(path);
    if (!io) return AVERROR(EPERM);
    *pb = (*io)->pb;
    (void)io->release();  // owned through pb->opaque until nested_close
    return 0;
}

int nested_close(AVFormatContext*, AVIOContext* pb) {
    if (pb) delete static_cast<FileIo*>(pb->opaque);
    return 0;
}

// An open container and the file it reads; the container closes first.
struct Input {
    std::unique_ptr<FileIo> io;
    FormatPtr format;
};

// Opens the container of `io` (its reader `fmt`, or probed when none);
// `path` names it for readers that go by the name's extension.
Result<Input> open_input(std::unique_ptr<FileIo> io, const std::string& path,
                         const AVInputFormat* fmt) {
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return fail(av_error_text(AVERROR(ENOMEM)));
    raw->pb = io->pb;
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->io_open = nested_open;
    raw->io_close2 = nested_close;
    // On failure the context is freed here; the file stays ours.
    int rc = avformat_open_input(&raw, path.c_str(), fmt, nullptr);
    if (rc < 0) return fail(av_error_text(rc));
    Input in;
    in.io = std::move(io);
    in.format.reset(raw);
    return in;
}

// ---- the sound library's containers and codecs -----------------------------

std::string extension_of(const std::string& path) {
    auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return ext;
}

bool mpeg_audio_sync(const unsigned char* b, size_t n) {
    if (n < 4) return false;
    if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
    int version = (b[1] >> 3) & 3, layer = (b[1] >> 1) & 3;
    int bitrate = b[2] >> 4, rate = (b[2] >> 2) & 3;
    return version != 1 && layer != 0 && bitrate != 15 && rate != 3;
}

// The container by its leading bytes, else by the name's extension; AIFF
// and everything else is not a sound library container.
Result<const AVInputFormat*> library_container(const FileIo& io, const std::string& path) {
    unsigned char head[16] = {0};
    size_t n = 0;
    while (n < sizeof head) {
        ssize_t got = ::pread(io.fd.get(), head + n, sizeof head - n, static_cast<off_t>(n));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int e = errno;
            return fail(std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")");
        }
        if (got == 0) break;
        n += static_cast<size_t>(got);
    }
    const char* name = nullptr;
    if (n >= 4 && std::memcmp(head, "RIFF", 4) == 0)
        name = "wav";
    else if (n >= 4 && std::memcmp(head, "fLaC", 4) == 0)
        name = "flac";
    else if (n >= 4 && std::memcmp(head, "OggS", 4) == 0)
        name = "ogg";
    else if (n >= 8 && std::memcmp(head + 4, "ftyp", 4) == 0)
        name = "mov";
    else if ((n >= 3 && std::memcmp(head, "ID3", 3) == 0) || mpeg_audio_sync(head, n))
        name = "mp3";
    else {
        std::string ext = extension_of(path);
        if (ext == "wav" || ext == "wave")
            name = "wav";
        else if (ext == "mp1" || ext == "mp2" || ext == "mp3")
            name = "mp3";
        else if (ext == "flac")
            name = "flac";
        else if (ext == "mp4" || ext == "m4a" || ext == "m4p" || ext == "m4b" || ext == "m4r" ||
                 ext == "m4v" || ext == "mov")
            name = "mov";
        else if (ext == "ogg" || ext == "ogv" || ext == "oga" || ext == "ogx" || ext == "ogm" ||
                 ext == "spx" || ext == "opus")
            name = "ogg";
    }
    if (!name) return fail("unsupported container: no known format marker");
    const AVInputFormat* fmt = av_find_input_format(name);
    if (!fmt) return fail(std::string("no reader for the container ") + name);
    return fmt;
}

enum class CodecUse { decoded, recognised, unknown };

CodecUse library_codec(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_PCM_S8:
        case AV_CODEC_ID_PCM_U8:
        case AV_CODEC_ID_PCM_S16LE:
        case AV_CODEC_ID_PCM_S16BE:
        case AV_CODEC_ID_PCM_U16LE:
        case AV_CODEC_ID_PCM_U16BE:
        case AV_CODEC_ID_PCM_S24LE:
        case AV_CODEC_ID_PCM_S24BE:
        case AV_CODEC_ID_PCM_U24LE:
        case AV_CODEC_ID_PCM_U24BE:
        case AV_CODEC_ID_PCM_S32LE:
        case AV_CODEC_ID_PCM_S32BE:
        case AV_CODEC_ID_PCM_U32LE:
        case AV_CODEC_ID_PCM_U32BE:
        case AV_CODEC_ID_PCM_F32LE:
        case AV_CODEC_ID_PCM_F32BE:
        case AV_CODEC_ID_PCM_F64LE:
        case AV_CODEC_ID_PCM_F64BE:
        case AV_CODEC_ID_PCM_ALAW:
        case AV_CODEC_ID_PCM_MULAW:
        case AV_CODEC_ID_ADPCM_MS:
        case AV_CODEC_ID_ADPCM_IMA_WAV:
        case AV_CODEC_ID_MP3:
        case AV_CODEC_ID_AAC:
        case AV_CODEC_ID_VORBIS:
        case AV_CODEC_ID_FLAC:
            return CodecUse::decoded;
        case AV_CODEC_ID_MP1:
        case AV_CODEC_ID_MP2:
        case AV_CODEC_ID_OPUS:
            return CodecUse::recognised;
        default:
            return CodecUse::unknown;
    }
}

// The source format a WAV copy keeps; 0 bits: decided by the samples.
void source_format(const AVCodecParameters* p, uint16_t& bits, bool& is_float) {
    is_float = false;
    switch (p->codec_id) {
        case AV_CODEC_ID_PCM_S16LE:
        case AV_CODEC_ID_PCM_S16BE:
        case AV_CODEC_ID_PCM_S8:
        case AV_CODEC_ID_PCM_U8:
            bits = 16;
            return;
        case AV_CODEC_ID_PCM_S24LE:
        case AV_CODEC_ID_PCM_S24BE:
            bits = 24;
            return;
        case AV_CODEC_ID_FLAC:
            if (p->bits_per_raw_sample == 16 || p->bits_per_raw_sample == 24) {
                bits = static_cast<uint16_t>(p->bits_per_raw_sample);
                return;
            }
            break;
        case AV_CODEC_ID_MP3:
        case AV_CODEC_ID_AAC:
        case AV_CODEC_ID_VORBIS:
            bits = 0;
            return;
        default:
            break;
    }
    bits = 32;
    is_float = true;
}

struct Opened {
    Input input;
    int stream = -1;
};

// Opens a sound library file with its container reader (no probing of
// every format FFmpeg knows) and picks the first stream of a known codec.
Result<Opened> open_library_file(const std::string& path) {
    init_once();
    auto io = open_file_io(path);
    if (!io) return fail(io.error());
    auto fmt = library_container(**io, path);
    if (!fmt) return fail(fmt.error());
    auto input = open_input(std::move(*io), path, *fmt);
    if (!input) return fail(input.error());
    Opened o{std::move(*input)};
    AVFormatContext* raw = o.input.format.get();
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        if (library_codec(raw->streams[i]->codecpar->codec_id) != CodecUse::unknown) {
            o.stream = static_cast<int>(i);
            break;
        }
    }
    if (o.stream < 0) return fail("нет звуковой дорожки");
    return o;
}

// end × num ÷ den without losing whole seconds to a double's 52 bits.
double ticks_to_seconds(int64_t end, AVRational tb) {
    if (end <= 0) return 0;
    const auto num = static_cast<unsigned __int128>(tb.num);
    const auto product = static_cast<unsigned __int128>(end) * num;
    if (product < (static_cast<unsigned __int128>(1) << 52))
        return static_cast<double>(product) / static_cast<double>(tb.den);
    const auto den = static_cast<unsigned __int128>(tb.den);
    return static_cast<double>(product / den) +
           static_cast<double>(product % den) / static_cast<double>(tb.den);
}

std::optional<double> audio_duration(const std::string& path) {
    auto opened = open_library_file(path);
    if (!opened) return std::nullopt;
    AVFormatContext* fc = opened->input.format.get();
    AVStream* st = fc->streams[opened->stream];
    AVRational tb = st->time_base;
    if (tb.num <= 0 || tb.den <= 0) {
        if (st->codecpar->sample_rate <= 0) return std::nullopt;
        tb = AVRational{1, st->codecpar->sample_rate};
    }
    // The headers' own length: frames at the sample rate, or the stream's
    // duration in its time base (WAV, FLAC, MP4, MP3 with an info tag, Ogg).
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        // An encoder delay the reader skips shows as the stream's start.
        int64_t skip =
            st->start_time != AV_NOPTS_VALUE && st->start_time > 0 && st->start_time < st->duration
                ? st->start_time
                : 0;
        double s = ticks_to_seconds(st->duration - skip, tb);
        if (s > 0) return s;
    }
    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    int64_t end = 0;
    while (av_read_frame(fc, pkt.get()) >= 0) {
        if (pkt->stream_index == opened->stream && pkt->pts != AV_NOPTS_VALUE)
            end = std::max(end, pkt->pts + std::max<int64_t>(pkt->duration, 0));
        av_packet_unref(pkt.get());
    }
    double s = ticks_to_seconds(end, tb);
    if (s > 0) return s;
    return std::nullopt;
}

// ---- decoding ---------------------------------------------------------------

uint64_t saturating_frame(double v) {
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(v);
}
double round_half_away(double v) {
    return std::round(v);
}

struct Window {
    double start = 0, duration = 0;
};

// Whole (into `out.samples`, at most `max_samples`), a window of it, or, with
// a sink, every buffer handed on as it is decoded (`streamed` counts them).
Result<DecodedAudio> decode(const std::string& path, uint64_t max_samples,
                            std::optional<Window> window, const AudioSink* sink = nullptr,
                            uint64_t* streamed = nullptr) {
    auto opened = open_library_file(path);
    if (!opened) return fail(opened.error());
    AVFormatContext* fc = opened->input.format.get();
    AVStream* st = fc->streams[opened->stream];
    if (library_codec(st->codecpar->codec_id) != CodecUse::decoded)
        return fail(std::string("unsupported codec: ") + avcodec_get_name(st->codecpar->codec_id));
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec)
        return fail(std::string("no decoder for ") + avcodec_get_name(st->codecpar->codec_id));
    CodecPtr cc(avcodec_alloc_context3(codec));
    if (!cc) return fail(av_error_text(AVERROR(ENOMEM)));
    int rc = avcodec_parameters_to_context(cc.get(), st->codecpar);
    if (rc >= 0) rc = avcodec_open2(cc.get(), codec, nullptr);
    if (rc < 0) return fail(av_error_text(rc));

    DecodedAudio out;
    AVCodecParameters declared = *st->codecpar;
    // FLAC's depth is in its stream info block, which the decoder reads.
    if (declared.codec_id == AV_CODEC_ID_FLAC)
        declared.bits_per_raw_sample = cc->bits_per_raw_sample;
    source_format(&declared, out.bits_per_sample, out.is_float);
    // The MPEG audio reader names every layer MP3 until a frame is parsed.
    const bool check_layer = declared.codec_id == AV_CODEC_ID_MP3;
    bool layer_checked = false;
    const char* empty_text = window ? "пустой кусок" : "пустой файл";

    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<SwrContext, SwrFree> swr;
    int swr_format = -1;
    std::vector<float> buffer;
    bool first = true;
    uint64_t pos = 0, start_frame = 0, end_frame = 0;
    bool done = false;
    std::string error;

    // One decoded buffer: fixes the layout, converts, appends or windows.
    auto take_frame = [&]() -> bool {
        const int ch = frame->ch_layout.nb_channels;
        if (ch <= 0 || frame->sample_rate <= 0 || frame->nb_samples <= 0) return true;
        if (first) {
            out.channels = static_cast<uint32_t>(ch);
            out.sample_rate = static_cast<uint32_t>(frame->sample_rate);
            if (window) {
                double s = std::isnan(window->start) ? 0 : std::max(window->start, 0.0);
                double r = out.sample_rate;
                start_frame = saturating_frame(round_half_away(s * r));
                end_frame = saturating_frame(round_half_away(r * (s + window->duration)));
            }
            first = false;
            // The stream's stated length sizes the buffer once, instead of
            // growing (copying) it all the way through a long file.
            double secs = st->duration > 0
                              ? st->duration * av_q2d(st->time_base)
                              : (fc->duration > 0 ? fc->duration / double(AV_TIME_BASE) : 0);
            double want = (secs + 1) * out.sample_rate * out.channels;
            if (!window && secs > 0 && want < double(max_samples) && want < 4e8) {
                out.samples.reserve(static_cast<size_t>(want));
                advise_huge_pages(out.samples.data(), out.samples.capacity() * sizeof(float));
            }
        } else if (static_cast<uint32_t>(ch) != out.channels) {
            return true;  // a changed channel count: the buffer is dropped
        }
        if (!swr || swr_format != frame->format) {
            SwrContext* s = nullptr;
            AVChannelLayout layout;
            av_channel_layout_copy(&layout, &frame->ch_layout);
            rc = swr_alloc_set_opts2(&s, &layout, AV_SAMPLE_FMT_FLT, frame->sample_rate, &layout,
                                     static_cast<AVSampleFormat>(frame->format), frame->sample_rate,
                                     0, nullptr);
            av_channel_layout_uninit(&layout);
            if (rc < 0 || swr_init(s) < 0) {
                swr_free(&s);
                error = "cannot convert the decoded samples";
                return false;
            }
            swr.reset(s);
            swr_format = frame->format;
        }
        const uint64_t n = static_cast<uint64_t>(frame->nb_samples);
        buffer.resize(n * out.channels);
        auto* dst = reinterpret_cast<uint8_t*>(buffer.data());
        int got = swr_convert(swr.get(), &dst, frame->nb_samples,
                              const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        if (got < 0) {
            error = av_error_text(got);
            return false;
        }
        buffer.resize(static_cast<size_t>(got) * out.channels);
        const uint64_t frames = static_cast<uint64_t>(got);
        if (sink) {
            if (frames == 0) return true;
            *streamed += frames;
            if (!(*sink)(buffer.data(), frames, out.channels, out.sample_rate)) done = true;
            return true;
        }
        if (!window) {
            out.samples.insert(out.samples.end(), buffer.begin(), buffer.end());
            if (out.samples.size() > max_samples) {
                error = "слишком длинный";
                return false;
            }
            return true;
        }
        const uint64_t next = pos + frames;
        if (next <= start_frame) {
            pos = next;
            return true;
        }
        if (pos >= end_frame) {
            done = true;
            return true;
        }
        uint64_t from = start_frame > pos ? start_frame - pos : 0;
        uint64_t to = std::min(next, end_frame) - pos;
        out.samples.insert(out.samples.end(), buffer.begin() + from * out.channels,
                           buffer.begin() + to * out.channels);
        if (next >= end_frame) done = true;
        pos = next;
        return true;
    };

    // Receives every buffer the decoder has; false ends decoding.
    auto drain = [&]() -> bool {
        while (!done) {
            int r = avcodec_receive_frame(cc.get(), frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r == AVERROR_INVALIDDATA) continue;
            if (r < 0) {
                if (out.samples.empty() && !(streamed && *streamed)) error = av_error_text(r);
                return false;
            }
            bool ok = take_frame();
            av_frame_unref(frame.get());
            if (!ok) return false;
        }
        return true;
    };

    bool flushed = false;
    while (!done) {
        rc = av_read_frame(fc, pkt.get());
        if (rc < 0) {
            if (rc != AVERROR_EOF && out.samples.empty() && !(streamed && *streamed)) {
                error = av_error_text(rc);
                break;
            }
            // End of stream: the buffers the decoder still holds.
            avcodec_send_packet(cc.get(), nullptr);
            flushed = true;
            drain();
            break;
        }
        if (pkt->stream_index != opened->stream) {
            av_packet_unref(pkt.get());
            continue;
        }
        if (check_layer && !layer_checked && pkt->size >= 4) {
            layer_checked = true;
            const int layer = (pkt->data[1] >> 1) & 3;  // 3: layer 1, 2: layer 2, 1: layer 3
            if (pkt->data[0] == 0xFF && layer != 1) {
                av_packet_unref(pkt.get());
                return fail(layer == 3 ? "unsupported codec: mp1" : "unsupported codec: mp2");
            }
        }
        rc = avcodec_send_packet(cc.get(), pkt.get());
        av_packet_unref(pkt.get());
        if (rc == AVERROR_INVALIDDATA) continue;  // a malformed packet is dropped
        if (rc < 0 && rc != AVERROR(EAGAIN)) {
            if (out.samples.empty() && !(streamed && *streamed)) error = av_error_text(rc);
            break;
        }
        if (!drain()) break;
    }
    (void)flushed;
    if (sink) {
        if (*streamed > 0) return out;
        return fail(error.empty() ? std::string(empty_text) : error);
    }
    if (error == "слишком длинный") return fail(error);
    if (!error.empty() && out.samples.empty()) return fail(error);

    if (out.channels == 0 || out.sample_rate == 0 || out.samples.size() < out.channels)
        return fail(empty_text);
    out.samples.resize(out.samples.size() - out.samples.size() % out.channels);
    if (out.bits_per_sample == 0) {
        bool beyond = false;
        for (float v : out.samples)
            if (!(std::fabs(v) <= 1.0f)) {
                beyond = true;
                break;
            }
        out.bits_per_sample = beyond ? 32 : 16;
        out.is_float = beyond;
    }
    return out;
}

// ---- any media file ---------------------------------------------------------

StreamKind kind_of(AVMediaType t) {
    switch (t) {
        case AVMEDIA_TYPE_AUDIO:
            return StreamKind::audio;
        case AVMEDIA_TYPE_VIDEO:
            return StreamKind::video;
        case AVMEDIA_TYPE_SUBTITLE:
            return StreamKind::subtitle;
        case AVMEDIA_TYPE_DATA:
            return StreamKind::data;
        case AVMEDIA_TYPE_ATTACHMENT:
            return StreamKind::attachment;
        default:
            return StreamKind::unknown;
    }
}

Result<MediaProbe> probe_any(const std::string& path) {
    init_once();
    auto io = open_file_io(path);
    if (!io) return fail(io.error());
    auto input = open_input(std::move(*io), path, nullptr);
    if (!input) return fail(input.error());
    AVFormatContext* raw = input->format.get();
    int rc = avformat_find_stream_info(raw, nullptr);
    if (rc < 0) return fail(av_error_text(rc));
    MediaProbe p;
    p.container = raw->iformat->name;
    if (raw->duration != AV_NOPTS_VALUE && raw->duration > 0)
        p.duration = static_cast<double>(raw->duration) / AV_TIME_BASE;
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        const AVStream* st = raw->streams[i];
        const AVCodecParameters* cp = st->codecpar;
        StreamInfo s;
        s.index = static_cast<int>(i);
        s.kind = kind_of(cp->codec_type);
        if (cp->codec_id != AV_CODEC_ID_NONE) s.codec = avcodec_get_name(cp->codec_id);
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && st->time_base.den > 0)
            s.duration = ticks_to_seconds(st->duration, st->time_base);
        if (s.kind == StreamKind::audio) {
            s.sample_rate = static_cast<uint32_t>(std::max(cp->sample_rate, 0));
            s.channels = static_cast<uint32_t>(std::max(cp->ch_layout.nb_channels, 0));
            s.bits_per_sample = static_cast<uint32_t>(std::max(
                cp->bits_per_raw_sample > 0 ? cp->bits_per_raw_sample : cp->bits_per_coded_sample,
                0));
        } else if (s.kind == StreamKind::video) {
            s.width = static_cast<uint32_t>(std::max(cp->width, 0));
            s.height = static_cast<uint32_t>(std::max(cp->height, 0));
            AVRational fr = av_guess_frame_rate(raw, const_cast<AVStream*>(st), nullptr);
            if (fr.num > 0 && fr.den > 0) s.frame_rate = av_q2d(fr);
            if (st->avg_frame_rate.den != 0) s.average_rate = av_q2d(st->avg_frame_rate);
            if (st->r_frame_rate.den != 0) s.base_rate = av_q2d(st->r_frame_rate);
            if (const char* pix = av_get_pix_fmt_name(static_cast<AVPixelFormat>(cp->format)))
                s.pixel_format = pix;
            const AVRational sar =
                av_guess_sample_aspect_ratio(raw, const_cast<AVStream*>(st), nullptr);
            if (sar.num > 0 && sar.den > 0) {
                s.sample_aspect_num = static_cast<uint32_t>(sar.num);
                s.sample_aspect_den = static_cast<uint32_t>(sar.den);
            }
            size_t size = 0;
            const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
            if (matrix && size >= 9 * sizeof(int32_t)) {
                double deg = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
                if (std::isfinite(deg)) s.rotation = static_cast<int>(deg);
            }
            s.attached_picture = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
            const AVDictionaryEntry* alpha =
                av_dict_get(st->metadata, "alpha_mode", nullptr, AV_DICT_MATCH_CASE);
            s.alpha_mode = alpha && alpha->value && std::strcmp(alpha->value, "1") == 0;
        }
        p.streams.push_back(std::move(s));
    }
    return p;
}

const MediaApi kApi{
    .probe_media = probe_any,
    .probe_audio_duration = audio_duration,
    .decode_audio_samples = [](const std::string& path,
                               uint64_t max_samples) { return decode(path, max_samples, {}); },
    .decode_audio_clip =
        [](const std::string& path, double start, double duration) {
            return decode(path, std::numeric_limits<uint64_t>::max(), Window{start, duration});
        },
    .decode_audio_stream = [](const std::string& path, const AudioSink& sink) -> Result<uint64_t> {
        uint64_t frames = 0;
        auto r = decode(path, std::numeric_limits<uint64_t>::max(), {}, &sink, &frames);
        if (!r) return fail(r.error());
        return frames;
    },
};

}  // namespace

}  // namespace cv::media

extern "C" __attribute__((visibility("default"))) const cv::media::MediaApi* cv_media_ffmpeg() {
    return &cv::media::kApi;
}
