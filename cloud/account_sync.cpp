#include "cloud/account_sync.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "cloud/manifest.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/text.h"
#include "service/http.h"
#include "service/http_reason.h"
#include "service/identity.h"
#include "sfx/metadata.h"
#include "sfx/stats.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

service::HttpClient account_client() {
    return service::make_client(service::kUserAgent, std::chrono::seconds(5),
                                std::chrono::seconds(10));
}

// Diagnostic lines go to standard output only.
void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

bool same_entry(const sfx::SfxStatEntry& a, const sfx::SfxStatEntry& b) {
    return a.score == b.score && a.last_used == b.last_used && a.type == b.type;
}

// Drops entries of `type` that are as the service saw them; an entry that
// changed or came in since the request went out stays.
void wipe_seen(sfx::SfxStatsDB& now, const sfx::SfxStatsDB& sent, const std::string& type) {
    for (auto it = now.stats.begin(); it != now.stats.end();) {
        auto seen = sent.stats.find(it->first);
        bool drop = it->second.type == type && seen != sent.stats.end() &&
                    same_entry(seen->second, it->second);
        it = drop ? now.stats.erase(it) : std::next(it);
    }
}

void take_weights(sfx::SfxStatsDB& db, const Json& reply) {
    auto config = reply.find("config");
    if (config == reply.end() || !config->is_object()) return;
    auto weights = config->find("weights");
    if (weights != config->end() && weights->is_object()) {
        auto& w = db.ai_config;
        const std::pair<const char*, double*> keys[] = {
            {"hover", &w.hover}, {"play_short", &w.play_short}, {"play_long", &w.play_long},
            {"drag", &w.drag},   {"favorite", &w.favorite},     {"apply", &w.apply},
            {"copy", &w.copy},   {"impression", &w.impression},
        };
        for (auto [key, slot] : keys) {
            auto v = weights->find(key);
            if (v != weights->end() && v->is_number()) *slot = v->get<double>();
        }
    }
    auto decay = config->find("decay_days");
    if (decay != config->end() && decay->is_number() && decay->get<double>() > 0)
        db.ai_config.decay_days = decay->get<double>();
}

// One copy of the file as it was before a sync replaced it:
// "sfx_data_v2.json.prev". Nothing there: nothing to keep.
Status keep_previous(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) return {};
    auto text = read_file(file);
    if (!text) return fail(text.error());
    fs::path prev = file;
    prev += ".prev";
    return write_file_atomic(prev, *text);
}

// The account's copy as the library's record: a JSON object with at least
// one of the record's keys that the library reads. Any other text ("{}",
// another record, an error page) is no copy of the library.
// The account's copy as the library reads it, only when it is a whole copy:
// the library always writes its collections' four lists, so a copy without
// one of them (a minor key alone, a stray object) is not one to take.
std::optional<sfx::SfxMetadata> library_record(const std::string& text) {
    auto value = json::parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    for (const char* key : {"folders", "tags", "folder_associations", "tag_associations"})
        if (!value->contains(key)) return std::nullopt;
    auto record = json::decode_text<sfx::SfxMetadata>(text);
    if (!record) return std::nullopt;
    return std::move(*record);
}

std::mutex& metadata_sync_lock() {
    static std::mutex m;
    return m;
}

}  // namespace

Result<std::string> sync_sfx_cloud(const std::string& email) {
    const sfx::SfxStatsDB sent = sfx::load_sfx_stats();
    const std::string stats = json::dump(json::to_json(sent.stats));
    say(">>> CLOUD AI: Syncing stats for '" + email + "'");
    say(">>> CLOUD AI: Stats payload " + std::to_string(stats.size()) + " bytes");
    if (email.empty()) return fail("Email is empty");
    auto reply = service::http_post(
        account_client(), service::service_base() + "/api_sync_sfx.php", service::kFormType,
        service::form_encode(
            {{"email", email}, {"token", service::stored_auth_token()}, {"stats", stats}}));
    if (!reply) return fail(reply.error());
    if (reply->status < 200 || reply->status > 299)
        return fail("Server error: " + service::status_with_reason(reply->status));
    auto body = json::parse(utf8_lossy(reply->body));
    if (!body) return fail(body.error());
    const Json value = json::without_marks(*body);
    const Json* status = value.is_object() && value.contains("status") ? &value["status"] : nullptr;
    const std::string s = status && status->is_string() ? status->get<std::string>() : "";
    std::string answer;
    if (s == "reset_sounds_required")
        answer = "Local sounds wiped";
    else if (s == "reset_effects_required")
        answer = "Local effects wiped";
    else if (s == "success")
        answer = "Synced";
    else
        return fail("Server error: " + service::status_with_reason(reply->status));

    std::lock_guard lock(sfx::stats_lock());
    auto now = sfx::load_sfx_stats();
    if (s == "reset_sounds_required") {
        say(">>> CLOUD AI: Sounds wipe requested!");
        wipe_seen(now, sent, "sound");
    } else if (s == "reset_effects_required") {
        say(">>> CLOUD AI: Effects wipe requested!");
        wipe_seen(now, sent, "effect");
    } else {
        take_weights(now, value);
    }
    if (auto st = sfx::store_sfx_stats(now); !st) return fail(st.error());
    return answer;
}

Result<std::string> sync_metadata_cloud(const std::string& email) {
    auto dir = app_data_dir();
    if (!dir) return fail("нет папки данных");
    const fs::path file = *dir / "sfx_data_v2.json";
    auto local_text = [&]() -> std::string {
        std::error_code ec;
        if (!fs::exists(file, ec)) return "{}";
        auto text = read_file(file);
        return text && is_valid_utf8(*text) ? *text : std::string();
    };
    std::lock_guard lock(metadata_sync_lock());
    const std::string sent = local_text();
    say(">>> CLOUD METADATA: Syncing for '" + email + "'");
    auto reply = service::http_post(
        account_client(), service::service_base() + "/api_sync_metadata.php", service::kFormType,
        service::form_encode(
            {{"email", email}, {"token", service::stored_auth_token()}, {"data", sent}}));
    if (!reply) return fail(reply.error());
    if (reply->status < 200 || reply->status > 299) return fail("Network error");
    auto answer = json::decode_text<MetadataSyncResponse>(utf8_lossy(reply->body));
    if (!answer) return fail(answer.error());
    if (!answer->data || answer->data->size() <= 10 || *answer->data == sent) return "Synced";
    // The library changed while the request was out: that change is newer
    // than the copy the service sent.
    if (local_text() != sent) return "Synced";
    // Only a copy the library itself can read replaces the user's
    // collections, and the one it replaces stays beside it.
    auto account = library_record(*answer->data);
    if (!account) return fail("bad reply");
    // An empty library from the account never replaces collections made
    // here: the account's copy may be one that never held any.
    if (*account == sfx::SfxMetadata{} && sfx::load_sfx_metadata(sfx::Section::sfx) != *account) {
        say(">>> CLOUD METADATA: Server copy is empty, local library kept");
        return "Synced";
    }
    if (auto kept = keep_previous(file); !kept) return fail(kept.error());
    if (auto st = write_file_atomic(file, *answer->data); !st) return fail(st.error());
    say(">>> CLOUD METADATA: Local config updated from Server!");
    return "Updated";
}

Status report_cloud_claim(const std::string& file) {
    if (!is_cloud_file_name(file)) return fail("bad_file");
    const std::string token = service::stored_auth_token();
    if (token.empty()) return fail("no_login");
    Json body = Json::object();
    body["file"] = file;
    body["token"] = token;
    auto reply = service::http_post(
        service::make_client("", std::chrono::milliseconds(0), std::chrono::seconds(15)),
        service::service_base() + "/api_studio_claim.php", service::kJsonType, json::dump(body));
    if (!reply) return fail(reply.error());
    const std::string text = utf8_lossy(reply->body);
    const bool ok_status = reply->status >= 200 && reply->status <= 299;
    if (ok_status && text.size() >= 2 && text.starts_with("OK")) return {};
    std::string_view reason = trim_space(text);
    const bool marked = reason.starts_with("ERR|");
    while (reason.starts_with("ERR|")) reason.remove_prefix(4);
    // A refusal without the service's own reason (an error page, or "OK"
    // under an error status) is told by its status.
    if (!ok_status && !marked) return fail("HTTP " + std::to_string(reply->status));
    return fail(std::string(reason));
}

}  // namespace cv
