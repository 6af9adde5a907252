#include "emoji/web.h"

#include <zlib.h>

#include <chrono>
#include <mutex>

#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/text.h"
#include "emoji/engine.h"
#include "platform/process.h"
#include "service/http.h"
#include "service/identity.h"

namespace cv::emoji {

namespace {

constexpr auto kPackFreshFor = std::chrono::seconds(21'600);

std::string endpoint(const QueryPairs& pairs) {
    return service::service_base() + "/api_studio_emoji.php?" + service::form_encode(pairs);
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool starts_as(std::string_view body, std::string_view kind) {
    if (kind == "tgs")
        return body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0x1F &&
               static_cast<unsigned char>(body[1]) == 0x8B;
    if (kind == "webp")
        return body.size() >= 13 && body.substr(0, 4) == "RIFF" && body.substr(8, 4) == "WEBP";
    if (kind == "webm") return body.size() >= 4 && body.substr(0, 4) == "\x1A\x45\xDF\xA3";
    return false;
}

}  // namespace

bool is_valid_pack_name(std::string_view name) {
    if (name.size() < 2 || name.size() > 64 || !is_ascii_letter(name[0])) return false;
    for (char c : name.substr(1))
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_') return false;
    return true;
}

bool is_valid_item_id(std::string_view id) {
    if (id.size() < 6 || id.size() > 40) return false;
    for (char c : id)
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-' && c != '_') return false;
    return true;
}

Result<Json> emoji_api_call(const QueryPairs& pairs) {
    auto reply = service::http_get(service::api_http_client(), endpoint(pairs));
    if (!reply) return fail("net");
    bool good = reply->status >= 200 && reply->status <= 299;
    std::optional<Json> value;
    if (is_valid_utf8(reply->body))
        if (auto parsed = json::parse(reply->body)) value = json::without_marks(*parsed);
    if (value && value->is_object() && value->contains("error") && (*value)["error"].is_string()) {
        std::string code = (*value)["error"].get<std::string>();
        if (code == "no_pack" || code == "telegram" || code == "bad_name" || code == "slow")
            return fail(code);
        return fail("server");
    }
    // An error page is never an answer, whatever it holds.
    if (!good) return fail("http_" + std::to_string(reply->status));
    if (!value) return fail("server");
    return std::move(*value);
}

std::optional<Json> read_json_cache(const fs::path& file) {
    auto text = read_file(file);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    auto value = json::parse(*text);
    if (!value) return std::nullopt;
    return json::without_marks(*value);
}

namespace {
// A record without the members the screen reads is no answer: "{}" is not an
// empty catalogue. The raw reply's shape goes to the log.
Result<Json> with_members(Result<Json> value, std::string_view what,
                          std::initializer_list<std::pair<const char*, bool>> members) {
    if (!value) return value;
    bool whole = value->is_object();
    for (const auto& [name, is_list] : members) {
        if (!whole) break;
        auto it = value->find(name);
        whole = it != value->end() && (is_list ? it->is_array() : it->is_string());
    }
    if (whole) return value;
    app_log(std::string("emoji: the ") + std::string(what) +
            " reply lacks its members: " + json::dump(*value).substr(0, 200));
    return fail("bad_reply");
}
}  // namespace

Result<Json> emoji_catalog() {
    std::optional<fs::path> file;
    if (auto dir = emoji_work_dir("packs")) file = *dir / "_catalog.json";
    auto value = with_members(emoji_api_call({{"a", "catalog"}}), "catalogue", {{"packs", true}});
    if (value) {
        if (file) (void)write_file_atomic(*file, json::dump(*value));
        return value;
    }
    if (file)
        if (auto cached = read_json_cache(*file)) return std::move(*cached);
    return fail(value.error());
}

Result<Json> emoji_pack(const std::string& name, bool fresh) {
    if (!is_valid_pack_name(name)) return fail("bad_name");
    auto dir = emoji_work_dir("packs");
    if (!dir) return fail("no_dir");
    fs::path file = *dir / (to_lower(name) + ".json");
    if (!fresh) {
        std::error_code ec;
        auto written = fs::last_write_time(file, ec);
        if (!ec) {
            auto now = fs::file_time_type::clock::now();
            if (written <= now && now - written < kPackFreshFor)
                if (auto cached = read_json_cache(file)) return std::move(*cached);
        }
    }
    auto value = with_members(emoji_api_call({{"a", "pack"}, {"name", name}}), "pack",
                              {{"name", false}, {"items", true}});
    if (value) {
        (void)write_file_atomic(file, json::dump(*value));
        return value;
    }
    if (auto cached = read_json_cache(file)) return std::move(*cached);
    return fail(value.error());
}

std::optional<std::string> gunzip_limited(std::string_view bytes, size_t limit) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    char buf[65536];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        out.append(buf, sizeof buf - z.avail_out);
        if (out.size() > limit) break;
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // stream cut short
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END || out.size() > limit) return std::nullopt;
    return out;
}

Result<fs::path> fetch_emoji_asset(const std::string& pack, const std::string& id,
                                   const std::string& kind) {
    if (!is_valid_pack_name(pack) || !is_valid_item_id(id)) return fail("bad_name");
    auto dir = emoji_work_dir("tgs");
    if (!dir) return fail("no_dir");
    fs::path target = *dir / (id + "." + kind);
    auto cached = [&] {
        std::error_code ec;
        auto n = fs::file_size(target, ec);
        return !ec && n > 0;
    };
    if (cached()) return target;
    // One download per item at a time: two would share the partial file.
    auto guard = keyed_lock("asset", id);
    std::lock_guard lock(*guard);
    if (cached()) return target;  // fetched by the request we waited for

    auto reply = service::http_get_limited(service::api_http_client(),
                                           endpoint({{"a", "file"}, {"name", pack}, {"id", id}}),
                                           kMaxAssetBytes);
    if (!reply) return fail("net");
    if (reply->status < 200 || reply->status > 299)
        return fail(reply->status == 429 ? "slow" : "telegram");
    if (reply->too_large || reply->body.empty()) return fail("server");
    if (!starts_as(reply->body, kind)) return fail("server");
    fs::path part = *dir / (id + ".part");
    if (auto w = write_file_direct(part, reply->body); !w) return fail(w.error());
    std::error_code ec;
    fs::rename(part, target, ec);
    if (ec) return fail(platform::os_error_text(ec.value()));
    return target;
}

Result<std::string> emoji_tgs(const std::string& pack, const std::string& id) {
    auto file = fetch_emoji_asset(pack, id, "tgs");
    if (!file) return fail(file.error());
    auto bytes = read_file(*file);
    if (!bytes) return fail(bytes.error());
    auto text = gunzip_limited(*bytes, kMaxLottieBytes);
    bool good = text && is_valid_utf8(*text);
    if (good) {
        std::string_view body = trim_space(*text);
        good = !body.empty() && body.front() == '{';
    }
    if (!good) {
        std::error_code ec;
        fs::remove(*file, ec);
        return fail("server");
    }
    return std::move(*text);
}

Result<std::string> emoji_file(const std::string& pack, const std::string& id,
                               const std::string& kind) {
    if (kind != "webp" && kind != "webm" && kind != "tgs") return fail("bad_name");
    auto file = fetch_emoji_asset(pack, id, kind);
    if (!file) return fail(file.error());
    return path_to_string(*file);
}

}  // namespace cv::emoji
