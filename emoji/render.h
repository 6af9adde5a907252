#pragma once
// Emoji render requests and the output caches' trim.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/bounded.h"
#include "core/json.h"
#include "core/result.h"

namespace cv::emoji {

namespace fs = std::filesystem;

struct RenderArgs {
    NameText pack, id, name;
    uint32_t size = 0;
    std::optional<uint32_t> sec;
    std::optional<NameText> kind;
};
inline auto json_record(RenderArgs*) {
    using namespace json;
    using R = RenderArgs;
    return record<R>("RenderArgs", field("pack", &R::pack, required), field("id", &R::id, required),
                     field("name", &R::name, required), field("size", &R::size, required),
                     field("sec", &R::sec), field("kind", &R::kind));
}

struct RenderPlan {
    std::string kind;
    uint32_t size = 0, sec = 0;
    std::string ext;
};
// Kind, size, seconds and extension as used; "bad_name" for another kind.
Result<RenderPlan> normalise_render(const RenderArgs& args);

// Letters, digits, "_" and "-" kept, other runs become one space, at most
// 60 characters, trimmed; `fallback` when nothing is left.
std::string output_stem(std::string_view name, std::string_view fallback);

// A finished output (not empty) of `ext` in an output folder, under the
// name `target`: the target itself when it is one; else an earlier output
// under another name stays where it is (a timeline may use it) and `target`
// becomes a second link to it, or a copy where links cannot be made (the
// earlier one is answered when neither can be made). None: nothing there.
std::optional<fs::path> reuse_output(const fs::path& folder, const std::string& ext,
                                     const fs::path& target);

// {path, size, cached}.
Result<Json> render_emoji(const RenderArgs& args);

// The name's extension: after the last ".", none for ".name".
std::string extension_of(const std::string& file_name);

// A cache folder's total above the high mark: the least recently written
// sub-folders go until it is at or below the low mark; `keep` stays, and so
// does every folder holding a placed output (core/placed_media.h).
inline constexpr uint64_t kTrimHighMark = 3'221'225'472;
inline constexpr uint64_t kTrimLowMark = 2'576'980'376;
void trim_output_cache(const fs::path& cache, const fs::path& keep);
void emoji_cache_trim_thread(fs::path keep);
// Starts a detached trim thread for the emoji outputs.
void start_emoji_cache_trim(fs::path keep);

}  // namespace cv::emoji
