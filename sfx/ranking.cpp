#include "sfx/ranking.h"

#include <cmath>

#include "core/text.h"

namespace cv::sfx {

double usage_score(double score, uint64_t last_used, uint64_t now, double decay_days) {
    double h = decay_days > 0 ? decay_days : 14.0;  // NaN fails the test too
    double age_days = now > last_used ? static_cast<double>(now - last_used) / 86400.0 : 0.0;
    double s = score > 0 ? score : 0.0;
    return std::log1p(s) * std::exp(-age_days / h);
}

int compare_lower_names(std::string_view a, std::string_view b) {
    auto la = to_lower(a);
    auto lb = to_lower(b);
    int c = la.compare(lb);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int rank_effects(const RankItem& a, const RankItem& b, uint64_t now, double decay_days) {
    double ua = usage_score(a.score, a.last_used, now, decay_days);
    double ub = usage_score(b.score, b.last_used, now, decay_days);
    if (!std::isnan(ua) && !std::isnan(ub) && ua != ub) return ua > ub ? -1 : 1;
    if (a.last_used != b.last_used) return a.last_used > b.last_used ? -1 : 1;
    return compare_lower_names(a.name, b.name);
}

}  // namespace cv::sfx
