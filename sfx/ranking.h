#pragma once
// The one usage ranking of sounds and effects: a score that fades with the
// time since the last use, then recency, then the lower-cased name.
#include <cstdint>
#include <string_view>

namespace cv::sfx {

// ln(1 + max(score, 0)) * exp(-age / (86400 * h)); h is decay_days when above
// 0, else 14; age is 0 for a last use at or after `now`.
double usage_score(double score, uint64_t last_used, uint64_t now, double decay_days);

// The ordering of two names by their Unicode lower case, byte by byte.
int compare_lower_names(std::string_view a, std::string_view b);

struct RankItem {
    double score = 0;  // the statistics entry's raw score
    uint64_t last_used = 0;
    std::string_view name;  // the display name
};
// Negative when a comes first, positive when b does, 0 when equal.
int rank_effects(const RankItem& a, const RankItem& b, uint64_t now, double decay_days);

}  // namespace cv::sfx
