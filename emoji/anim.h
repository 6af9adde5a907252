#pragma once
// Animation jobs: the page draws every frame and hands it over as a cropped
// PNG with its position; the animation engine, started at the job's begin,
// builds the movie while the frames arrive and finishes at the end marker.
// One job at a time, in a process-wide slot.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bounded.h"
#include "core/json.h"
#include "core/result.h"

namespace cv::emoji {

namespace fs = std::filesystem;

struct AnimBeginArgs {
    NameText sig, name;
    uint32_t fps = 0, w = 0, h = 0;
};
inline auto json_record(AnimBeginArgs*) {
    using namespace json;
    using A = AnimBeginArgs;
    return record<A>("AnimBeginArgs", field("sig", &A::sig, required),
                     field("name", &A::name, required), field("fps", &A::fps, required),
                     field("w", &A::w, required), field("h", &A::h, required));
}

struct AnimFrameArgs {
    NameText sig;
    uint32_t i = 0;
    int32_t x = 0, y = 0;
    PictureData data;
};
inline auto json_record(AnimFrameArgs*) {
    using namespace json;
    using A = AnimFrameArgs;
    return record<A>("AnimFrameArgs", field("sig", &A::sig, required), field("i", &A::i, required),
                     field("x", &A::x, required), field("y", &A::y, required),
                     field("data", &A::data, required));
}

struct AnimFinishArgs {
    NameText sig;
    uint32_t frames = 0;
};
inline auto json_record(AnimFinishArgs*) {
    using namespace json;
    using A = AnimFinishArgs;
    return record<A>("AnimFinishArgs", field("sig", &A::sig, required),
                     field("frames", &A::frames, required));
}

struct AnimCachedArgs {
    NameText sig, name;
};
inline auto json_record(AnimCachedArgs*) {
    using namespace json;
    using A = AnimCachedArgs;
    return record<A>("AnimCachedArgs", field("sig", &A::sig, required),
                     field("name", &A::name, required));
}

// 8 to 64 ASCII letters, digits, "-" and "_".
bool is_valid_anim_sig(std::string_view sig);
// <data root>/anim/<sub>, created; none without a data root.
std::optional<fs::path> anim_work_dir(std::string_view sub);
// The movie's file stem, never empty ("Анимация" when nothing is left).
std::string anim_output_name(std::string_view name);

// The engine's command line after the command's own arguments.
std::vector<std::string> anim_engine_arguments(const fs::path& dir, const fs::path& out,
                                               uint32_t fps, uint32_t w, uint32_t h);

// Strict standard base64 (padding required); none when malformed.
std::optional<std::string> decode_base64(std::string_view text);

Json anim_state();
Result<Json> anim_cached(const AnimCachedArgs& a);
Status anim_begin(const AnimBeginArgs& a);
Status anim_frame(const AnimFrameArgs& a);
// Blocks until the movie is done (the blocking pool): {path}.
Result<Json> anim_finish(const AnimFinishArgs& a);
void anim_cancel(const std::string& sig);

// Whether a job of `sig` is in the slot (tests).
bool anim_job_open(std::string_view sig);
// Bounds of the finish wait (180 s for an outcome, 30 s for the engine to
// exit after it); tests shorten them.
void set_anim_waits_for_tests(std::chrono::milliseconds outcome, std::chrono::milliseconds exit);

void anim_cache_trim_thread(fs::path keep);

}  // namespace cv::emoji
