// music_segment on a 4-minute 44.1 kHz stereo MP3 against ffmpeg decoding
// the same file to nothing; and two cuts at once against one alone, which
// only the FFT planner's lock may serialise.
#include <filesystem>
#include <future>

#include "bench/bench.h"
#include "music/cut.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mp3 = argv[1];
    cv::music::SegmentArgs args;
    args.path = mp3;
    args.mode = "loop";
    args.sec = 30;
    bool ok = true;
    auto cut = [&] {
        auto r = cv::music::cut_music_fragment(args);
        if (!r) {
            std::fprintf(stderr, "cut failed: %s\n", r.error().c_str());
            ok = false;
        }
    };
    cv::music::SegmentArgs other = args;
    other.mode = "best";
    auto decode = [&] {
        ok = cv::bench::run_tool({"ffmpeg", "-v", "error", "-i", mp3, "-f", "null", "-"}) && ok;
    };
    auto two = [&] {
        auto a =
            std::async(std::launch::async, [&] { return cv::music::cut_music_fragment(args); });
        auto b =
            std::async(std::launch::async, [&] { return cv::music::cut_music_fragment(other); });
        ok = a.get().has_value() && b.get().has_value() && ok;
    };
    // One cut a round is the figure of the first line and the floor of the second.
    auto [one, by_ffmpeg, both] = cv::bench::time_turns(cv::bench::rounds(5), cut, decode, two);
    if (!ok) return 1;
    cv::bench::report("music_segment_4min_mp3", one, "ms", by_ffmpeg, "<=1.5",
                      "ffmpeg -i f.mp3 -f null -");
    cv::bench::report("music_segment_two_at_once", both, "ms", one, "<=1.5",
                      "one music_segment alone");
    return 0;
}
