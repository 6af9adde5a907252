#include "linkdl/progress.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>

#include "core/text.h"
#include "linkdl/state.h"

namespace cv::linkdl {

namespace {

struct GuardedProgressLimits {
    std::mutex mu;
    FetchLimits fetch;
    EngineLimits engine;
};
GuardedProgressLimits& progress_limits() {
    static GuardedProgressLimits l;
    return l;
}

std::optional<double> progress_number(std::string_view field) {
    double v = 0;
    auto [end, ec] =
        std::from_chars(field.data(), field.data() + field.size(), v, std::chars_format::general);
    if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
    if (!std::isfinite(v) || v < 0) return std::nullopt;
    return v;
}

std::vector<std::string_view> fields_of(std::string_view rest) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && is_ascii_space(rest[i])) ++i;
        size_t j = i;
        while (j < rest.size() && !is_ascii_space(rest[j])) ++j;
        if (j > i) out.push_back(rest.substr(i, j - i));
        i = j;
    }
    return out;
}

int64_t whole_secs(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

double secs(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

void set_fetch_limits(FetchLimits l) {
    std::lock_guard lock(progress_limits().mu);
    progress_limits().fetch = l;
}
FetchLimits fetch_limits() {
    std::lock_guard lock(progress_limits().mu);
    return progress_limits().fetch;
}
void set_engine_limits(EngineLimits l) {
    std::lock_guard lock(progress_limits().mu);
    progress_limits().engine = l;
}
EngineLimits engine_limits() {
    std::lock_guard lock(progress_limits().mu);
    return progress_limits().engine;
}

SteadyTime link_now() {
    return link_steady_now();
}

std::optional<uint64_t> progress_count(std::string_view field) {
    auto v = progress_number(field);
    if (!v) return std::nullopt;
    if (*v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(*v);
}

std::optional<std::string> step_fetch_progress(FetchProgress& p, const ChildEvent& event,
                                               SteadyTime now, const FetchLimits& l,
                                               FetchFigures& fig) {
    auto current = [&]() -> size_t { return p.index < 0 ? 0 : static_cast<size_t>(p.index); };
    if (event.stream == ChildStream::out) {
        std::string_view line = event.line;
        if (line.starts_with("[download] Destination:")) {
            ++p.index;
            p.received = 0;
        } else if (line.starts_with("[download]") &&
                   line.find("has already been downloaded") != std::string_view::npos) {
            ++p.index;
            if (current() < p.sizes.size()) p.received = p.sizes[current()];
        } else if (line.starts_with("CVP ")) {
            auto f = fields_of(line.substr(4));
            if (!f.empty())
                if (auto v = progress_count(f[0])) p.received = *v;
            if (f.size() >= 2) {
                auto total = progress_count(f[1]);
                if (!total && f.size() >= 3) total = progress_count(f[2]);
                if (total && *total > 0 && current() < p.sizes.size()) p.sizes[current()] = *total;
            }
            std::optional<double> speed;
            if (f.size() >= 4) speed = progress_number(f[3]);
            p.speed = speed.value_or(0);
        }
    }
    size_t k = current();
    if (k + 1 > p.sizes.size()) k = p.sizes.empty() ? 0 : p.sizes.size() - 1;
    // Saturating: a field of 1e30 holds at the largest count, never wraps.
    auto add = [](uint64_t a, uint64_t b) {
        return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                            : a + b;
    };
    uint64_t done = p.received, sum = 0;
    for (size_t i = 0; i < p.sizes.size(); ++i) {
        sum = add(sum, p.sizes[i]);
        if (i < k) done = add(done, p.sizes[i]);
    }
    const uint64_t total = std::max(sum, done);

    if (!p.seen_any) {
        p.seen_any = true;
        p.last_gain = now;
    }
    if (done > p.most) {
        p.most = done;
        p.last_gain = now;
    }
    p.samples.emplace_back(now, done);
    while (p.samples.size() >= 2 && whole_secs(now - p.samples[1].first) >= l.slow_window.count())
        p.samples.pop_front();
    std::optional<std::string> stop;
    if (whole_secs(now - p.started) >= l.slow_after.count() && !p.samples.empty()) {
        const auto& [at, bytes] = p.samples.front();
        const auto age = now - at;
        if (whole_secs(age) >= l.slow_window.count()) {
            const double gained = done > bytes ? static_cast<double>(done - bytes) : 0.0;
            fig.slow = gained / secs(age) < l.slow_rate && sum > done;
        }
    }
    // Bytes still coming, however few, keep the fetch going.
    if (whole_secs(now - p.last_gain) >= l.stall_after.count() && !(sum > 0 && done >= sum))
        stop = "slow";
    fig.got = done;
    fig.total = total;
    const double pct =
        total == 0 ? 0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
    p.shown = std::max(p.shown, pct);
    fig.pct = p.shown;
    fig.speed = p.speed;
    fig.eta = p.speed > 1.0 ? static_cast<double>(total - done) / p.speed : 0;
    return stop;
}

std::optional<std::string> parse_ytdlp_line(FetchProgress& p, const ChildEvent& event) {
    FetchFigures fig;
    auto stop = step_fetch_progress(p, event, link_now(), fetch_limits(), fig);
    update_link_item(
        p.item_id,
        [&](LdItem& item) {
            item.got = fig.got;
            item.total = fig.total;
            item.pct = fig.pct;
            item.speed = fig.speed;
            item.eta = fig.eta;
            if (item.state == "download" && (item.stage == kFetchStage || item.stage == kSlowStage))
                item.stage = fig.slow ? kSlowStage : kFetchStage;
        },
        Publish::progress);
    return stop;
}

EngineStep step_engine_progress(EngineProgress& p, const ChildEvent& event, SteadyTime now,
                                const EngineLimits& l) {
    EngineStep step;
    if (event.stream == ChildStream::err) return step;
    if (event.stream == ChildStream::tick) {
        const auto limit = p.network ? l.silent_network : l.silent_files;
        if (whole_secs(now - p.last_output) >= limit.count())
            step.stop = p.network ? "slow" : "unknown";
        return step;
    }
    p.last_output = now;
    std::string_view line = event.line;
    if (line.size() < 2) return step;
    if (line.starts_with("P ")) {
        std::string_view rest = trim_ascii(line.substr(2));
        double x = 0;
        auto [end, ec] =
            std::from_chars(rest.data(), rest.data() + rest.size(), x, std::chars_format::general);
        if (ec != std::errc() || end != rest.data() + rest.size() || std::isnan(x)) return step;
        x = std::clamp(x, 0.0, 1.0);
        const double t = secs(now - p.started);
        step.pct_eta = {x, x > 0.02 ? (1 - x) * t / x : 0.0};
    } else if (line.starts_with("OK ")) {
        p.ok = std::string(trim_ascii(line.substr(3)));
    } else if (line.starts_with("ERR ")) {
        p.err = std::string(trim_ascii(line.substr(4)));
    }
    return step;
}

std::optional<std::string> parse_engine_line(EngineProgress& p, const ChildEvent& event) {
    auto step = step_engine_progress(p, event, link_now(), engine_limits());
    if (step.pct_eta)
        update_link_item(
            p.item_id,
            [&](LdItem& item) {
                item.pct = step.pct_eta->first;
                item.eta = step.pct_eta->second;
            },
            Publish::progress);
    return step.stop;
}

}  // namespace cv::linkdl
