#include "sfx/wav.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <system_error>

#include "core/folders.h"
#include "core/memory.h"
#include "sfx/keys.h"

namespace cv::sfx {

namespace fs = std::filesystem;

namespace {

void put16(std::string& b, uint16_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The RIFF header for `data_bytes` of samples: the plain 16-byte format for
// integer audio of at most 2 channels and 16 bits, the extensible form
// otherwise (24-bit, float, more channels).
std::string wav_header(uint32_t channels, uint32_t rate, uint16_t bits, bool is_float,
                       uint64_t data_bytes) {
    const bool extensible = is_float || channels > 2 || bits > 16;
    const uint32_t block = channels * ((bits + 7u) / 8u);
    const uint32_t fmt_size = extensible ? 40 : 16;
    std::string h;
    h += "RIFF";
    put32(h, static_cast<uint32_t>(4 + 8 + fmt_size + 8 + data_bytes));
    h += "WAVEfmt ";
    put32(h, fmt_size);
    put16(h, extensible ? 0xFFFE : 1);
    put16(h, static_cast<uint16_t>(channels));
    put32(h, rate);
    put32(h, rate * block);
    put16(h, static_cast<uint16_t>(block));
    put16(h, bits);
    if (extensible) {
        put16(h, 22);                                          // extension size
        put16(h, bits);                                        // valid bits
        uint32_t mask = (1u << std::min(channels, 18u)) - 1u;  // the 18 named speakers
        put32(h, mask);
        // The sub-format GUID: PCM (1) or IEEE float (3) on the base GUID.
        put16(h, is_float ? 3 : 1);
        static const unsigned char tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                               0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        h.append(reinterpret_cast<const char*>(tail), sizeof tail);
    }
    h += "data";
    put32(h, static_cast<uint32_t>(data_bytes));
    return h;
}

std::string errno_text(int e) {
    return std::generic_category().message(e) + " (os error " + std::to_string(e) + ")";
}

// Makes the file's folder; the file is written under the answered name and
// renamed once whole.
Result<fs::path> wav_part_path(const fs::path& path) {
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    }
    fs::path part = path;
    part.replace_extension(".wav.part");
    return part;
}

}  // namespace

Status write_wav_file(const media::DecodedAudio& audio, uint64_t start, uint64_t end,
                      uint64_t fade_in, uint64_t fade_out, const fs::path& path) {
    if (audio.channels == 0 || audio.sample_rate == 0 || start >= end || end > audio.frames())
        return fail("нет кадров для записи");
    const uint16_t bits = audio.is_float ? 32 : (audio.bits_per_sample == 24 ? 24 : 16);
    if (audio.is_float && audio.bits_per_sample != 32) return fail("unsupported sample format");
    auto made = wav_part_path(path);
    if (!made) return fail(made.error());
    const fs::path part = *made;
    std::error_code ec;

    const uint32_t ch = audio.channels;
    const uint64_t len = end - start;
    const uint64_t bytes_per_sample = (bits + 7u) / 8u;
    const uint64_t data_bytes = len * ch * bytes_per_sample;
    if (data_bytes > 0xFFFFFFFFull - 80) return fail("слишком длинный");

    std::string body = wav_header(ch, audio.sample_rate, bits, audio.is_float, data_bytes);
    body.reserve(body.size() + data_bytes);
    advise_huge_pages(body.data(), body.capacity());
    const double scale = bits == 24 ? 8388608.0 : 32768.0;
    for (uint64_t i = 0; i < len; ++i) {
        float g_in = i < fade_in ? static_cast<float>(i) / static_cast<float>(fade_in) : 1.0f;
        float g = g_in;
        if (fade_out > 0 && i + fade_out >= len)
            g = std::min(g_in, static_cast<float>(len - i) / static_cast<float>(fade_out));
        const float* frame = audio.samples.data() + (start + i) * ch;
        for (uint32_t c = 0; c < ch; ++c) {
            float x = frame[c] * g;
            if (audio.is_float) {
                uint32_t u;
                std::memcpy(&u, &x, 4);
                put32(body, u);
                continue;
            }
            double v = std::round(static_cast<double>(x) * scale);  // halves away from zero
            if (std::isnan(v)) v = 0;
            v = std::clamp(v, -scale, scale - 1);
            auto s = static_cast<int32_t>(v);
            for (uint64_t k = 0; k < bytes_per_sample; ++k)
                body.push_back(static_cast<char>((static_cast<uint32_t>(s) >> (8 * k)) & 0xFF));
        }
    }

    FILE* f = std::fopen(part.c_str(), "wb");
    if (!f) return fail(errno_text(errno));
    bool ok = std::fwrite(body.data(), 1, body.size(), f) == body.size();
    int err = ok ? 0 : errno;
    if (std::fflush(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && std::rename(part.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        fs::remove(part, ec);
        return fail(errno_text(err ? err : EIO));
    }
    return {};
}

TrimEntry analyze_and_trim_silence(const fs::path& source, const fs::path& copy,
                                   const TrimClaims* claims, const std::string& source_key) {
    TrimEntry e;
    if (auto id = file_mtime_secs(source)) {
        e.size = id->size;
        e.mtime = id->mtime;
    }
    auto decoded = media::decode_audio_samples(source, kTrimMaxSamples);
    if (!decoded) {
        std::cout << ">>> TRIM SKIP " << source.string() << ": " << decoded.error() << std::endl;
        e.err = true;
        return e;
    }
    const auto& a = *decoded;
    const uint64_t n = a.frames();
    const uint64_t rate = a.sample_rate;
    const double whole = static_cast<double>(n) / static_cast<double>(rate);
    e.dur = whole;
    const uint64_t step = rate / 200;
    const uint64_t w = std::max<uint64_t>(step, 1);
    const uint64_t windows = (n + w - 1) / w;
    std::vector<float> env(windows, 0.0f);
    for (uint64_t k = 0; k < windows; ++k) {
        const uint64_t from = k * w * a.channels;
        const uint64_t to = std::min(n, (k + 1) * w) * a.channels;
        float m = 0;
        for (uint64_t i = from; i < to; ++i) m = std::max(m, std::fabs(a.samples[i]));
        env[k] = m;
    }
    float peak = 0;
    for (float v : env) peak = std::max(peak, v);
    if (peak < 0.001f) return e;
    const float head = std::max(0.0056f * peak, 0.0008f);
    const float tail = std::max(0.00316f * peak, 0.0005f);
    uint64_t first = windows;
    for (uint64_t k = 0; k < windows; ++k)
        if (env[k] > head) {
            first = k;
            break;
        }
    if (first == windows) return e;
    uint64_t last = first;
    for (uint64_t k = windows; k-- > 0;)
        if (env[k] > tail) {
            last = k;
            break;
        }
    const uint64_t start = first * w < step ? 0 : first * w - step;
    const uint64_t end_raw = (last + 1) * w + rate * 60 / 1000;
    const uint64_t end = std::min(n, end_raw);
    if (end <= start) return e;
    const double lead = static_cast<double>(start) / static_cast<double>(rate);
    const double cut_tail = static_cast<double>(n - end) / static_cast<double>(rate);
    if (lead < 0.03 && cut_tail < 0.2) return e;
    const uint64_t fade_in = start > 0 ? std::min(end - start, step) : 0;
    const uint64_t fade_out = end_raw < n ? std::min(end - start, rate / 25) : 0;

    const std::string stem = file_stem(copy.filename().string());
    fs::path target = copy;
    for (int attempt = 1; attempt <= 4; ++attempt) {
        if (attempt > 1) {
            target = copy.parent_path() / (stem + " (" + std::to_string(attempt) + ").wav");
            // Another source's copy, a file of the user's, or the source
            // itself, is never written over.
            if (target == source) continue;
            if (!trim_name_free(claims ? *claims : TrimClaims{}, target, source_key)) continue;
        }
        auto st = write_wav_file(a, start, end, fade_in, fade_out, target);
        if (st) {
            e.out = target.string();
            e.lead = lead;
            e.tail = cut_tail;
            e.dur = static_cast<double>(end - start) / static_cast<double>(rate);
            return e;
        }
        std::cout << ">>> TRIM WRITE " << target.string() << ": " << st.error() << std::endl;
    }
    e.err = true;
    return e;
}

// ---- streaming a long track ----

Status write_wav_stream(const fs::path& source, const fs::path& path) {
    auto made = wav_part_path(path);
    if (!made) return fail(made.error());
    const fs::path part = *made;
    std::error_code ec;
    FILE* f = nullptr;
    uint32_t channels = 0, rate = 0;
    uint64_t data_bytes = 0;
    std::string chunk, error;
    auto sink = [&](const float* samples, uint64_t frames, uint32_t ch, uint32_t sr) -> bool {
        if (!f) {
            f = std::fopen(part.c_str(), "wb");
            if (!f) {
                error = errno_text(errno);
                return false;
            }
            channels = ch;
            rate = sr;
            // Sizes are patched in once the length is known.
            const std::string head = wav_header(ch, sr, 16, false, 0);
            if (std::fwrite(head.data(), 1, head.size(), f) != head.size()) {
                error = errno_text(errno);
                return false;
            }
        }
        const uint64_t n = frames * ch;
        if (data_bytes + n * 2 > 0xFFFFFFFFull - 80) {
            error = "слишком длинный";
            return false;
        }
        chunk.clear();
        chunk.reserve(n * 2);
        for (uint64_t i = 0; i < n; ++i) {
            double v = std::round(static_cast<double>(samples[i]) * 32768.0);
            if (std::isnan(v)) v = 0;
            v = std::clamp(v, -32768.0, 32767.0);
            put16(chunk, static_cast<uint16_t>(static_cast<int16_t>(v)));
        }
        if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) {
            error = errno_text(errno);
            return false;
        }
        data_bytes += chunk.size();
        return true;
    };
    auto decoded = media::decode_audio_stream(source, sink);
    if (!f) return fail(decoded ? std::string("пустой файл") : decoded.error());
    bool ok = decoded.has_value() && error.empty() && data_bytes > 0;
    if (ok) {
        const std::string head = wav_header(channels, rate, 16, false, data_bytes);
        ok = std::fseek(f, 0, SEEK_SET) == 0 &&
             std::fwrite(head.data(), 1, head.size(), f) == head.size();
        if (!ok) error = errno_text(errno);
    }
    if (std::fflush(f) != 0 && ok) {
        ok = false;
        error = errno_text(errno);
    }
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        error = errno_text(errno);
    }
    if (ok && std::rename(part.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno_text(errno);
    }
    if (!ok) {
        fs::remove(part, ec);
        if (error.empty()) error = decoded ? "пустой файл" : decoded.error();
        return fail(error);
    }
    return {};
}

}  // namespace cv::sfx
