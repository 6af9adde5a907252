#include "color/journal.h"

#include <system_error>

#include "color/foundation.h"
#include "core/files.h"
#include "core/json_member.h"

namespace cv::color {

namespace {

using json::text_of;

constexpr std::string_view kLutPrefix = "Corvanta Studio/Studio fix ";

std::optional<Json> parse_file(const fs::path& path) {
    auto text = read_file(path);
    if (!text) return std::nullopt;
    auto value = json::parse(*text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

}  // namespace

std::optional<Json> read_color_journal() {
    auto dir = color_work_dir("");
    if (!dir) return std::nullopt;
    auto value = parse_file(*dir / "journal.json");
    if (!value || !value->is_object() || !value->contains("clipId")) return std::nullopt;
    return value;
}

void write_color_journal(const std::optional<Json>& entry) {
    auto dir = color_work_dir("");
    if (!dir) return;
    fs::path file = *dir / "journal.json";
    if (entry) {
        (void)write_file_atomic(file, json::dump(*entry));
    } else {
        std::error_code ec;
        fs::remove(file, ec);
    }
}

std::vector<Json> read_clean_list() {
    auto dir = color_work_dir("");
    if (!dir) return {};
    auto value = parse_file(*dir / "clean.json");
    if (!value || !value->is_array()) return {};
    return std::vector<Json>(value->begin(), value->end());
}

void record_clean_node(const std::string& clip_id, const std::string& node) {
    auto dir = color_work_dir("");
    if (!dir) return;
    Json list = Json::array();
    for (auto& e : read_clean_list()) {
        bool same = e.is_object() && e.contains("clip") && e["clip"].is_string() &&
                    e["clip"] == clip_id && e.contains("node") && e["node"].is_string() &&
                    e["node"] == node;
        if (!same) list.push_back(std::move(e));
    }
    Json entry = Json::object();
    entry["clip"] = clip_id;
    entry["node"] = node;
    list.push_back(std::move(entry));
    while (list.size() > kCleanListMax) list.erase(list.begin());
    (void)write_file_direct(*dir / "clean.json", json::dump(list));
}

Status restore_color_node(const Json& entry) {
    std::string clip_id = text_of(entry, "clipId");
    std::string mode = text_of(entry, "mode");
    std::string lut = text_of(entry, "lut");
    std::string named_node = text_of(entry, "node");
    NodeSet set;
    set.clip_id = clip_id;
    set.force = true;
    set.node = named_node;
    if (mode == "cdl") {
        set.mode = "cdl";
        set.slope = "1 1 1";
        set.offset = "0 0 0";
        set.sat = "1";
    } else {
        set.mode = "lut";
        set.expect_lut = lut;
    }
    auto reply = run_snippet(build_node_snippet(set));
    if (!reply) return fail(reply.error());
    std::string node = named_node;
    if (node.empty()) node = text_of(reply->values, "node");
    if (mode == "cdl" && !node.empty()) record_clean_node(clip_id, node);
    if (mode == "lut" && lut.starts_with(kLutPrefix) && lut.find("..") == std::string::npos) {
        if (auto dir = resolve_lut_dir()) {
            std::error_code ec;
            fs::path file = *dir / fs::path(lut);
            if (!fs::is_symlink(file, ec)) fs::remove(file, ec);
        }
    }
    return {};
}

}  // namespace cv::color
