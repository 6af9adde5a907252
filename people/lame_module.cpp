// libcv_mp3_lame.so: libmp3lame behind the Mp3Api table.
#include <lame/lame.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "people/mp3_api.h"

namespace {

constexpr uint64_t kChunkFrames = 73'728;
constexpr size_t kFlushRoom = 7'200;

struct Encoder {
    lame_global_flags* flags = lame_init();
    ~Encoder() {
        if (flags) lame_close(flags);
    }
};

// Room for one call at the end of `out`, as lame's own bound asks
// (1.25 x frames + 7200 bytes); answers the free space handed over.
size_t make_room(std::string& out, size_t used, size_t room) {
    if (out.size() - used < room) out.resize(used + room);
    return out.size() - used;
}

bool encode_stereo(const float* samples, uint64_t frames, uint32_t rate, std::string* out) {
    Encoder enc;
    if (!enc.flags) return false;
    lame_global_flags* gf = enc.flags;
    if (lame_set_num_channels(gf, 2) < 0) return false;
    if (lame_set_in_samplerate(gf, static_cast<int>(std::min<uint64_t>(rate, INT_MAX))) < 0)
        return false;
    if (rate > 48'000 && lame_set_out_samplerate(gf, 44'100) < 0) return false;
    if (lame_set_brate(gf, 128) < 0) return false;
    if (lame_set_mode(gf, JOINT_STEREO) < 0) return false;
    if (lame_set_quality(gf, 5) < 0) return false;
    if (lame_init_params(gf) < 0) return false;

    std::string& bytes = *out;
    size_t used = bytes.size();
    for (uint64_t at = 0; at < frames; at += kChunkFrames) {
        const uint64_t n = std::min(kChunkFrames, frames - at);
        const size_t room =
            static_cast<size_t>(std::ceil(1.25 * static_cast<double>(n))) + kFlushRoom;
        size_t free = make_room(bytes, used, room);
        int wrote = lame_encode_buffer_interleaved_ieee_float(
            gf, samples + at * 2, static_cast<int>(n),
            reinterpret_cast<unsigned char*>(bytes.data() + used), static_cast<int>(free));
        if (wrote < 0) return false;
        used += static_cast<size_t>(wrote);
    }
    size_t free = make_room(bytes, used, kFlushRoom);
    int wrote = lame_encode_flush_nogap(gf, reinterpret_cast<unsigned char*>(bytes.data() + used),
                                        static_cast<int>(free));
    if (wrote < 0) return false;
    used += static_cast<size_t>(wrote);
    bytes.resize(used);
    return true;
}

const cv::people::Mp3Api kApi{&encode_stereo};

}  // namespace

extern "C" __attribute__((visibility("default"))) const cv::people::Mp3Api* cv_mp3_lame() {
    return &kApi;
}
