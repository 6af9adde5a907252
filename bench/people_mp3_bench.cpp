// encode_track_mp3 on a 4-minute 48 kHz stereo WAV against the lame program
// encoding the same file at 128 kbit/s (both on one thread).
#include <cstdio>
#include <string>

#include "bench/bench.h"
#include "people/upload.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string wav = argv[1], out = argv[2];
    bool ok = true;
    const int n = cv::bench::rounds(3);
    auto pair = cv::bench::time_pair(
        n,
        [&] {
            auto r = cv::people::encode_track_mp3(wav);
            if (!r) {
                std::fprintf(stderr, "encode failed: %s\n", r.error().c_str());
                ok = false;
            }
        },
        [&] {
            ok = cv::bench::run_tool({"lame", "--quiet", "-b", "128", wav, out}) && ok;
        });
    if (!ok) return 1;
    cv::bench::report("people_track_mp3_4min", pair, "<=1.5", "lame -b 128 on the same WAV");
    return 0;
}
