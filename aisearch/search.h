#pragma once
// The search, index and naming requests of the sound library's AI search,
// and the two web-service calls in front of them: the query expansion of a
// sound text search and the smart search of the cloud music library.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv::aisearch {

// How the web service understood a sound search text.
struct SfxQueryExpansion {
    std::vector<std::string> en;   // search phrases; an accepted one has at least one
    std::vector<std::string> neg;  // negative phrases
    std::string len = "any";       // "short", "long", ...
    std::string kind;              // one English kind word
};
inline auto json_record(SfxQueryExpansion*) {
    using namespace json;
    using Q = SfxQueryExpansion;
    return record<Q>("SfxQueryExpansion", field("en", &Q::en), field("neg", &Q::neg),
                     field("len", &Q::len, std::string("any")), field("kind", &Q::kind));
}

// Trimmed, Unicode lower case, "ё" as "е".
std::string normalize_sfx_query(std::string_view text);
// Parts between vertical bars, trimmed, empty ones dropped.
std::vector<std::string> split_qx_terms(std::string_view value);
// The web service's text answer; none unless line 1 is exactly "OK".
std::optional<SfxQueryExpansion> parse_qx_reply(std::string_view body);
// The first 32 hex digits of the hardware id, lower case; none when fewer.
std::optional<std::string> device_id(std::string_view hardware_id);

// Asks the web service for an expansion of a normalised text (3 s for the
// reply's head, 3 more for its body); none on any failure or without "EN".
std::optional<SfxQueryExpansion> expand_sfx_query(const std::string& normalized);
void clear_qx_cache_for_tests();

// Each sends one request through helper_request and answers the reply
// object unchanged (the text search adds "qx" and "qxd") or its failure.
Result<Json> sfx_ai_search(const std::string& text, std::optional<uint32_t> limit, bool fast);
Result<Json> sfx_ai_similar(const std::string& path, std::optional<uint32_t> limit);
Result<Json> music_ai_search(const std::string& text, std::optional<uint32_t> limit);
Result<Json> music_ai_similar(const std::string& path, std::optional<uint32_t> limit);

// An index run with its Resolve busy guard. No roots: the config's sound folders.
Result<Json> sfx_ai_index(std::optional<std::vector<std::string>> roots, bool music,
                          std::optional<std::vector<std::string>> only);
Result<Json> sfx_ai_load(const std::vector<std::string>& roots, bool music);
Result<Json> sfx_ai_names(const std::vector<std::string>& paths);

// The cloud music library searched by meaning ("text") or likeness
// ("similar") through the web service: rows [file, score or null, note].
Result<Json> music_smart_search(const std::string& mode, const std::string& q, bool deep,
                                const std::string& file);
// The service's text answer as rows, or its failure text.
Result<Json> parse_smart_reply(std::string_view body);

}  // namespace cv::aisearch
