#include "people/avatar.h"

#include <array>
#include <chrono>

#include "core/app_info.h"
#include "core/base64.h"
#include "core/text.h"
#include "people/web.h"
#include "service/identity.h"

namespace cv::people {

namespace {

struct MediaKind {
    std::string_view type;
    std::string_view extension;
};
constexpr std::array<MediaKind, 3> kUploadKinds = {{
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/webp", "webp"},
}};

bool visible_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

}  // namespace

bool is_avatar_url(std::string_view url) {
    const std::string base = service::service_base();
    for (std::string_view path : {"/avatar.php?", "/uploads/avatars/", "/studio_people_avatars/"})
        if (url.starts_with(base + std::string(path))) return true;
    return false;
}

Result<std::string> people_avatar(const std::string& url) {
    if (!is_avatar_url(url)) return fail("bad");
    WebGet get;
    get.url = url;
    get.client.connect_timeout = std::chrono::seconds(6);
    get.client.total_timeout = std::chrono::seconds(10);
    get.max_body = kMaxAvatarDownload;
    get.accept_head = [](const WebHead& head) {
        return head.content_type && visible_ascii(*head.content_type) &&
               head.content_type->starts_with("image/");
    };
    auto got = web_get(get);
    switch (got.end) {
        case GetEnd::done:
            break;
        case GetEnd::refused:
            return fail("type");
        case GetEnd::too_large:
            return fail("big");
        case GetEnd::bad_status:
        case GetEnd::failed:
            return fail("net");
    }
    const std::string& type = *got.reply.head.content_type;
    return "data:" + type.substr(0, type.find(';')) + ";base64," + base64_encode(got.reply.body);
}

Result<AvatarPicture> parse_avatar_data_url(std::string_view data) {
    auto comma = data.find(',');
    if (comma == std::string_view::npos) return fail("bad");
    std::string_view header = data.substr(0, comma);
    if (header.size() < 12 || !header.starts_with("data:") || !header.ends_with(";base64"))
        return fail("bad");
    std::string_view type = header.substr(5, header.size() - 5 - 7);
    bool known = false;
    for (const auto& k : kUploadKinds) known = known || k.type == type;
    if (!known) return fail("bad");
    auto bytes = base64_decode(trim_space(data.substr(comma + 1)));
    if (!bytes) return fail("bad");
    if (bytes->size() > kMaxAvatarUpload) return fail("big");
    return AvatarPicture{std::string(type), std::move(*bytes)};
}

Result<Json> people_avatar_set(const std::string& data) {
    std::vector<FormPart> parts = {
        {"hwid", service::hardware_id(), "", ""},
        {"token", service::stored_auth_token(), "", ""},
        {"dev", service::kDevBuild ? "true" : "false", "", ""},
        {"version", kAppVersion, "", ""},
    };
    if (is_blank(data)) {
        parts.push_back({"clear", "1", "", ""});
    } else {
        auto picture = parse_avatar_data_url(data);
        if (!picture) return fail(std::move(picture.error()));
        std::string_view extension;
        for (const auto& k : kUploadKinds)
            if (k.type == picture->media_type) extension = k.extension;
        parts.push_back({"file", std::move(picture->bytes), "photo." + std::string(extension),
                         picture->media_type});
    }
    WebClient client;
    client.connect_timeout = std::chrono::seconds(8);
    client.total_timeout = std::chrono::seconds(30);
    auto reply =
        web_post_form(client, service::service_base() + "/api_studio_people_avatar.php", parts);
    // Only no answer is "net"; a reachable service's error page is not.
    if (!reply) return fail("net");
    if (reply->head.status < 200 || reply->head.status > 299) return fail("server");
    auto parsed = json::parse(reply->body);
    if (!parsed) return fail("bad_reply");
    return json::without_marks(std::move(*parsed));
}

}  // namespace cv::people
