// The sound library's AI search: availability and the AI cache, the search,
// index and naming requests to the helper's search service, pause, cancel
// and forget, and the smart search of the cloud music library.
#include "aisearch/busy.h"
#include "aisearch/models.h"
#include "aisearch/search.h"
#include "commands/args.h"
#include "commands/groups.h"

namespace cv::cmd {

namespace {

struct AiSearchArgs {
    MessageText text;
    std::optional<uint32_t> limit;
    std::optional<bool> fast;
};
inline auto json_record(AiSearchArgs*) {
    using namespace json;
    using A = AiSearchArgs;
    return record<A>("AiSearchArgs", field("text", &A::text, required), field("limit", &A::limit),
                     field("fast", &A::fast));
}

struct AiPathLimitArgs {
    PathText path;
    std::optional<uint32_t> limit;
};
inline auto json_record(AiPathLimitArgs*) {
    using namespace json;
    using A = AiPathLimitArgs;
    return record<A>("AiPathLimitArgs", field("path", &A::path, required),
                     field("limit", &A::limit));
}

struct AiTextLimitArgs {
    MessageText text;
    std::optional<uint32_t> limit;
};
inline auto json_record(AiTextLimitArgs*) {
    using namespace json;
    using A = AiTextLimitArgs;
    return record<A>("AiTextLimitArgs", field("text", &A::text, required),
                     field("limit", &A::limit));
}

struct AiIndexArgs {
    std::optional<PathList> roots;
    std::optional<bool> music;
    std::optional<PathList> only;
};
inline auto json_record(AiIndexArgs*) {
    using namespace json;
    using A = AiIndexArgs;
    return record<A>("AiIndexArgs", field("roots", &A::roots), field("music", &A::music),
                     field("only", &A::only));
}

struct AiLoadArgs {
    PathList roots;
    std::optional<bool> music;
};
inline auto json_record(AiLoadArgs*) {
    using namespace json;
    using A = AiLoadArgs;
    return record<A>("AiLoadArgs", field("roots", &A::roots, required), field("music", &A::music));
}

struct AiForgetArgs {
    PathText path;
    std::optional<bool> music;
};
inline auto json_record(AiForgetArgs*) {
    using namespace json;
    using A = AiForgetArgs;
    return record<A>("AiForgetArgs", field("path", &A::path, required), field("music", &A::music));
}

struct SmartSearchArgs {
    NameText mode;
    std::optional<MessageText> q;
    std::optional<bool> deep;
    std::optional<PathText> file;
};
inline auto json_record(SmartSearchArgs*) {
    using namespace json;
    using A = SmartSearchArgs;
    return record<A>("SmartSearchArgs", field("mode", &A::mode, required), field("q", &A::q),
                     field("deep", &A::deep), field("file", &A::file));
}

}  // namespace

std::vector<Row> aisearch_commands() {
    using namespace aisearch;
    const Kind sync = Kind::sync;
    const Kind async = Kind::async;
    return {
        row("sfx_ai_available", sync, [] { return sfx_ai_available(); }),
        row("sfx_ai_cache_size", Kind::async, [] { return sfx_ai_cache_size(); }),
        row("sfx_ai_clear", Kind::async, [] { return sfx_ai_clear(); }),
        row<AiSearchArgs>("sfx_ai_search", async,
                          [](const AiSearchArgs& a) {
                              return sfx_ai_search(a.text, a.limit, a.fast.value_or(false));
                          }),
        row<AiPathLimitArgs>(
            "sfx_ai_similar", async,
            [](const AiPathLimitArgs& a) { return sfx_ai_similar(a.path, a.limit); }),
        row<AiTextLimitArgs>(
            "music_ai_search", async,
            [](const AiTextLimitArgs& a) { return music_ai_search(a.text, a.limit); }),
        row<AiPathLimitArgs>(
            "music_ai_similar", async,
            [](const AiPathLimitArgs& a) { return music_ai_similar(a.path, a.limit); }),
        row<AiIndexArgs>("sfx_ai_index", async,
                         [](const AiIndexArgs& a) {
                             return sfx_ai_index(a.roots, a.music.value_or(false), a.only);
                         }),
        row<AiLoadArgs>(
            "sfx_ai_load", async,
            [](const AiLoadArgs& a) { return sfx_ai_load(a.roots, a.music.value_or(false)); }),
        row<PathsArgs>("sfx_ai_names", async,
                       [](const PathsArgs& a) { return sfx_ai_names(a.value); }),
        row<AiForgetArgs>(
            "sfx_ai_forget", async,
            [](const AiForgetArgs& a) { return sfx_ai_forget(a.path, a.music.value_or(false)); }),
        row<One<"paused", bool>>("sfx_ai_pause", async,
                                 [](const auto& a) { return sfx_ai_pause(a.value); }),
        row("sfx_ai_cancel", async, [] { return sfx_ai_cancel(); }),
        row<SmartSearchArgs>("music_smart_search", async,
                             [](const SmartSearchArgs& a) {
                                 return music_smart_search(a.mode, a.q.value_or(""),
                                                           a.deep.value_or(false),
                                                           a.file.value_or(""));
                             }),
    };
}

}  // namespace cv::cmd
