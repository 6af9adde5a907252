#include "effects/plugins.h"

#include <zip.h>

#include <cstdio>
#include <fstream>

#include "core/files.h"
#include "core/folders.h"
#include "core/held_file.h"
#include "core/log.h"
#include "core/text.h"
#include "net/transfer.h"
#include "resolve/folders.h"
#include "service/curl.h"
#include "service/http.h"
#include "service/http_reason.h"
#include "service/identity.h"

namespace cv::effects {

namespace {

constexpr const char* kBadLink = "Неверная ссылка на архив плагина";
constexpr const char* kNoTemplates = "Не удалось определить папку DaVinci (APPDATA)";

std::mutex g_limits_mutex;
std::optional<PluginLimits> g_limits;

PluginLimits limits() {
    std::lock_guard lock(g_limits_mutex);
    return g_limits.value_or(PluginLimits{});
}

std::string io_error_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::string pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

bool ends_with_drfx(std::string_view name) {
    return to_lower(name).ends_with(".drfx");
}

// What the store lists is moved or deleted only as a bare file name inside
// the plug-in's own folders: a path, "..", or an empty name is skipped.
bool is_bare_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::vector<std::string> bare_names(const std::string& key, const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& n : names) {
        if (is_bare_file_name(n))
            out.push_back(n);
        else
            app_log("Плагин " + key + ": пропущено имя файла не из папки плагина: " + n);
    }
    return out;
}

// Another plug-in of the store that lists `name` (and is on, when asked).
bool listed_by_other(const InstalledPlugins& store, const std::string& key, const std::string& name,
                     bool only_enabled) {
    for (const auto& [id, info] : store) {
        if (id == key || (only_enabled && !info.enabled)) continue;
        for (const auto& f : info.drfx_files)
            if (f == name) return true;
    }
    return false;
}

bool files_equal(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    while (true) {
        fa.read(ba.data(), std::streamsize(ba.size()));
        fb.read(bb.data(), std::streamsize(bb.size()));
        if (fa.gcount() != fb.gcount()) return false;
        if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
        if (fa.gcount() == 0 || !fa || !fb) return fa.eof() && fb.eof();
    }
}

std::string zip_text(zip_error_t* error) {
    return zip_error_strerror(error);
}

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

struct CurlText {
    std::string host, scheme;
};

// Scheme and host (lower case, international names in ASCII) of an
// absolute address; none when it does not parse.
std::optional<CurlText> url_parts(std::string_view url) {
    const auto* api = service::curl_api();
    if (!api) return std::nullopt;
    CURLU* u = api->url();
    if (!u) return std::nullopt;
    std::optional<CurlText> out;
    const std::string text(url);
    if (api->url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (api->url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            api->url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host) {
            std::string h = to_lower(host);
            if (!is_valid_utf8(h) ||
                h.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-[]:") !=
                    std::string::npos)
                h = api->idn_to_ascii(h);
            out = CurlText{to_lower(h), to_lower(scheme)};
        }
        api->free(scheme);
        api->free(host);
    }
    api->url_cleanup(u);
    return out;
}

bool is_loopback(std::string_view host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// The archive into `target`; the host is checked again at every redirect.
// Its kind is judged by the installer, which names a RAR or an unknown format.
Status download_archive(const std::string& url, const fs::path& target) {
    const uint64_t max = limits().max_archive_bytes;
    std::string current = url;
    for (int hop = 0; hop <= 10; ++hop) {
        if (!is_allowed_archive_url(current)) return std::unexpected(std::string(kBadLink));
        net::Request r;
        r.url = current;
        r.user_agent = service::kUserAgent;
        r.connect_timeout = std::chrono::seconds(5);
        r.total_timeout = std::chrono::seconds(120);
        r.protocols = "http,https";
        net::FileRule rule;
        rule.target = target;
        rule.max_bytes = max;
        rule.allow_empty = true;
        auto got = net::download(r, rule);
        if (got) return {};
        const net::Error& e = got.error();
        using net::Fault;
        switch (e.fault) {
            case Fault::setup:
                return std::unexpected(std::string("HTTP недоступен"));
            case Fault::too_large:
                return std::unexpected("Архив плагина больше " + std::to_string(max >> 20) + " МБ");
            case Fault::space:
            case Fault::disk:
                return std::unexpected(std::string("Не удалось записать архив на диск"));
            case Fault::status:
                if (e.status >= 300 && e.status < 400 && !e.location.empty()) {
                    current = e.location;
                    continue;
                }
                return std::unexpected("Не удалось скачать архив (HTTP " +
                                       service::status_with_reason(e.status) + ")");
            default:
                return std::unexpected(e.summary.empty() ? e.detail : e.summary);
        }
    }
    return std::unexpected(std::string("Слишком много перенаправлений"));
}

// The cache copy shares the installed file's data when both lie on one file
// system (a hard link: the install writes the bytes once); else a copy.
// Failures are ignored: the cache is only needed to switch the plug-in on.
void keep_cache_copy(const fs::path& installed, const fs::path& copy) {
    std::error_code ec;
    fs::remove(copy, ec);
    fs::create_hard_link(installed, copy, ec);
    if (ec) fs::copy_file(installed, copy, fs::copy_options::overwrite_existing, ec);
}

std::mutex& install_lock() {
    static std::mutex m;
    return m;
}

// One member streamed into `target` through "<target>.cv_tmp".
Status write_member(zip_t* za, zip_uint64_t index, const fs::path& target, uint64_t max,
                    const std::string& bare) {
    std::unique_ptr<zip_file_t, ZipFileCloser> zf(zip_fopen_index(za, index, 0));
    if (!zf) return std::unexpected(zip_text(zip_get_error(za)));
    const fs::path tmp = fs::path(target.string() + ".cv_tmp");
    std::FILE* out = std::fopen(tmp.c_str(), "wb");
    if (!out)
        return std::unexpected("Не удалось записать " + bare + ": " +
                               io_error_text({errno, std::generic_category()}));
    std::vector<char> buf(1 << 17);
    uint64_t total = 0;
    std::string err;
    while (true) {
        const zip_int64_t n = zip_fread(zf.get(), buf.data(), buf.size());
        if (n < 0) {
            err = zip_text(zip_file_get_error(zf.get()));
            break;
        }
        if (n == 0) break;
        total += uint64_t(n);
        if (total > max) {
            err = "Слишком большой файл в архиве: " + bare;
            break;
        }
        if (std::fwrite(buf.data(), 1, size_t(n), out) != size_t(n)) {
            err = "Не удалось записать " + bare + ": " +
                  io_error_text({errno, std::generic_category()});
            break;
        }
    }
    if (std::fclose(out) != 0 && err.empty())
        err =
            "Не удалось записать " + bare + ": " + io_error_text({errno, std::generic_category()});
    std::error_code ec;
    if (err.empty()) {
        fs::rename(tmp, target, ec);
        if (ec) err = "Не удалось записать " + bare + ": " + io_error_text(ec);
    }
    if (!err.empty()) {
        fs::remove(tmp, ec);
        return std::unexpected(err);
    }
    return {};
}

}  // namespace

void set_plugin_limits_for_tests(std::optional<PluginLimits> l) {
    std::lock_guard lock(g_limits_mutex);
    g_limits = l;
}

std::optional<fs::path> installed_plugins_path() {
    auto dir = app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "installed_plugins.json";
}

std::mutex& plugins_lock() {
    static std::mutex m;
    return m;
}

namespace {

PluginStore decoded_plugins(const std::optional<std::string>& bytes) {
    PluginStore out;
    if (!bytes) return out;
    if (!bytes->empty() && is_valid_utf8(*bytes)) {
        if (auto current = json::decode_text<InstalledPlugins>(*bytes)) {
            out.plugins = std::move(*current);
            return out;
        }
        if (auto older = json::decode_text<std::map<std::string, std::string>>(*bytes)) {
            for (auto& [id, version] : *older) out.plugins[id] = {std::move(version), true, {}};
            return out;
        }
    }
    out.unreadable = true;
    return out;
}

// The store as last read or written: a call costs no parse while the file is
// unchanged. Its own lock, as readers do not all hold plugins_lock().
struct HeldPlugins {
    std::mutex mu;
    HeldFile<PluginStore> file;
};
HeldPlugins& held_plugins() {
    static auto* h = new HeldPlugins;  // read by threads until the process ends
    return *h;
}

}  // namespace

PluginStore load_installed_plugins() {
    auto path = installed_plugins_path();
    if (!path) return {};
    std::lock_guard lock(held_plugins().mu);
    return held_plugins().file.read(*path, decoded_plugins);
}

Status save_installed_plugins(const InstalledPlugins& plugins) {
    auto path = installed_plugins_path();
    if (!path) return std::unexpected(std::string("Не удалось определить папку данных программы"));
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (load_installed_plugins().unreadable) keep_aside_unreadable(*path);
    Json o = Json::object();
    for (const auto& [id, info] : plugins) o[id] = json::to_json(info);
    std::string text = pretty(o);
    std::lock_guard lock(held_plugins().mu);
    if (auto written = write_file_atomic(*path, text); !written) {
        held_plugins().file.forget();
        return written;
    }
    held_plugins().file.wrote(*path, std::move(text), PluginStore{plugins, false});
    return {};
}

Json respond_installed_plugins(const InstalledPlugins& plugins) {
    Json o = Json::object();
    for (const auto& [id, info] : plugins) o[id] = json::to_json(info);
    return o;
}

std::optional<fs::path> plugin_cache_dir(int64_t plugin_id) {
    auto dir = app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "plugin_cache" / std::to_string(plugin_id);
}

Status set_plugin_enabled(int64_t plugin_id, bool enabled) {
    std::lock_guard lock(plugins_lock());
    const std::string key = std::to_string(plugin_id);
    auto store = load_installed_plugins();
    auto it = store.plugins.find(key);
    if (it == store.plugins.end())
        return std::unexpected(std::string("Плагин не установлен через приложение"));
    auto& info = it->second;
    if (info.enabled == enabled) return {};
    if (info.drfx_files.empty())
        return std::unexpected(
            std::string("Переустановите плагин через приложение, чтобы управлять его состоянием."));
    auto templates = resolve::fusion_templates_dir();
    if (!templates) return std::unexpected(std::string(kNoTemplates));
    auto cache = plugin_cache_dir(plugin_id);
    if (!cache) return std::unexpected(std::string("Не удалось определить папку кеша"));
    const std::vector<std::string> names = bare_names(key, info.drfx_files);
    std::error_code ec;
    if (enabled) {
        fs::create_directories(*templates, ec);
        if (ec) return std::unexpected(io_error_text(ec));
        int restored = 0;
        for (const auto& name : names) {
            const auto from = *cache / name;
            const auto to = *templates / name;
            if (!fs::is_regular_file(from, ec)) continue;
            if (fs::exists(to, ec)) {
                if (files_equal(from, to)) {
                    ++restored;
                    continue;
                }
                // Someone else's file of that name: it stays.
                return std::unexpected("Не удалось восстановить " + name +
                                       ": в папке шаблонов уже есть другой файл с этим именем");
            }
            fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
            if (ec)
                return std::unexpected("Не удалось восстановить " + name + ": " +
                                       io_error_text(ec));
            ++restored;
        }
        if (restored == 0)
            return std::unexpected(
                std::string("Файлы плагина не найдены в кеше. Переустановите плагин."));
    } else {
        fs::create_directories(*cache, ec);
        if (ec) return std::unexpected(io_error_text(ec));
        for (const auto& name : names) {
            const auto in_templates = *templates / name;
            if (!fs::exists(in_templates, ec)) continue;
            // A plug-in that is on and lists the same name owns that file too.
            if (listed_by_other(store.plugins, key, name, true)) continue;
            // The cache may hold the very same file (a link made by the install).
            if (!fs::equivalent(in_templates, *cache / name, ec)) {
                fs::copy_file(in_templates, *cache / name, fs::copy_options::overwrite_existing,
                              ec);
                if (ec)
                    return std::unexpected("Не удалось скопировать " + name + ": " +
                                           io_error_text(ec));
            }
            fs::remove(in_templates, ec);
            if (ec) return std::unexpected("Не удалось удалить " + name + ": " + io_error_text(ec));
        }
    }
    info.enabled = enabled;
    if (auto saved = save_installed_plugins(store.plugins); !saved)
        return std::unexpected("Состояние плагина не сохранено: " + saved.error());
    app_log("Плагин " + key + " " + (enabled ? "включён" : "выключен"));
    return {};
}

std::vector<std::string> scan_installed_drfx() {
    auto templates = resolve::fusion_templates_dir();
    if (!templates) return {};
    return resolve::scan_drfx_files(*templates);
}

bool is_allowed_archive_url(std::string_view url) {
    auto parts = url_parts(url);
    auto base = url_parts(service::service_base());
    if (!parts || !base || base->host.empty()) return false;
    const bool local_test = base->scheme == "http" && is_loopback(base->host);
    if (parts->scheme != "https" && !(local_test && parts->scheme == "http")) return false;
    const std::string& h = parts->host;
    const std::string& d = base->host;
    return h == d ||
           (h.size() > d.size() + 1 && h.ends_with(d) && h[h.size() - d.size() - 1] == '.');
}

Status install_plugin_from_url(int64_t plugin_id, const std::string& version,
                               const std::string& archive_url) {
    if (!is_allowed_archive_url(archive_url)) return std::unexpected(std::string(kBadLink));
    std::lock_guard lock(install_lock());
    auto app = app_data_dir();
    fs::path folder = app ? *app / "plugin_cache" : fs::temp_directory_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path part = folder / (std::to_string(plugin_id) + ".zip.part");
    auto got = download_archive(archive_url, part);
    Status done = got ? install_plugin_archive(plugin_id, version, part) : got;
    fs::remove(part, ec);
    return done;
}

Status install_plugin_archive(int64_t plugin_id, const std::string& version,
                              const fs::path& archive) {
    {
        std::ifstream in(archive, std::ios::binary);
        char head[4] = {};
        in.read(head, 4);
        if (in.gcount() < 4) return std::unexpected(std::string("Пустой или повреждённый архив"));
        if (std::string_view(head, 4) == "Rar!")
            return std::unexpected(std::string(
                "Архив в формате RAR не поддерживается. Пересохраните его как ZIP (в WinRAR при "
                "создании выберите формат ZIP — имя файла менять не нужно)."));
        if (std::string_view(head, 2) != "PK")
            return std::unexpected(std::string("Неизвестный формат архива (ожидался ZIP)."));
    }
    auto templates = resolve::fusion_templates_dir();
    if (!templates) return std::unexpected(std::string(kNoTemplates) + ".");
    std::error_code ec;
    fs::create_directories(*templates, ec);
    if (ec) return std::unexpected(io_error_text(ec));
    int zerr = 0;
    std::unique_ptr<zip_t, ZipCloser> za(zip_open(archive.c_str(), ZIP_RDONLY, &zerr));
    if (!za) {
        zip_error_t e;
        zip_error_init_with_code(&e, zerr);
        std::string text = zip_text(&e);
        zip_error_fini(&e);
        return std::unexpected("Не удалось открыть архив: " + text);
    }
    auto cache = plugin_cache_dir(plugin_id);
    if (cache) fs::create_directories(*cache, ec);
    const uint64_t max = limits().max_member_bytes;

    // Every member must open (an encrypted one fails the install) before
    // anything is written.
    struct Member {
        zip_uint64_t index;
        std::string bare;
    };
    std::vector<Member> members;
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        std::unique_ptr<zip_file_t, ZipFileCloser> probe(
            zip_fopen_index(za.get(), zip_uint64_t(i), 0));
        if (!probe) return std::unexpected(zip_text(zip_get_error(za.get())));
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za.get(), zip_uint64_t(i), 0, &st) != 0 || !st.name)
            return std::unexpected(zip_text(zip_get_error(za.get())));
        std::string name = st.name;
        if (name.ends_with('/') || name.ends_with('\\')) continue;
        std::replace(name.begin(), name.end(), '\\', '/');
        std::string bare = name.substr(
            name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1);
        if (!ends_with_drfx(bare) || !is_valid_file_name(bare)) continue;
        if ((st.valid & ZIP_STAT_SIZE) && st.size > max)
            return std::unexpected("Слишком большой файл в архиве: " + bare);
        members.push_back({zip_uint64_t(i), std::move(bare)});
    }

    std::lock_guard lock(plugins_lock());
    const std::string key = std::to_string(plugin_id);
    auto store = load_installed_plugins();
    const auto own_it = store.plugins.find(key);
    for (const auto& m : members) {
        const bool ours =
            own_it != store.plugins.end() &&
            (own_it->second.drfx_files.empty() ||
             std::find(own_it->second.drfx_files.begin(), own_it->second.drfx_files.end(),
                       m.bare) != own_it->second.drfx_files.end());
        if (listed_by_other(store.plugins, key, m.bare, false) ||
            (!ours && fs::exists(*templates / m.bare, ec)))
            return std::unexpected("Файл " + m.bare +
                                   " уже есть в папке шаблонов DaVinci (другой плагин или ваш "
                                   "файл): установка остановлена");
    }

    std::vector<std::string> installed;
    for (const auto& m : members) {
        const fs::path target = *templates / m.bare;
        if (auto wrote = write_member(za.get(), m.index, target, max, m.bare); !wrote) return wrote;
        if (cache) keep_cache_copy(target, *cache / m.bare);
        installed.push_back(m.bare);
        app_log("Установлен плагин .drfx: " + m.bare);
    }
    if (installed.empty()) return std::unexpected(std::string("В архиве не найден файл .drfx"));
    if (!app_data_dir()) return {};
    store.plugins[key] = {version, true, installed};
    if (auto saved = save_installed_plugins(store.plugins); !saved)
        return std::unexpected("Плагин установлен, но не записан: " + saved.error());
    return {};
}

namespace {

struct PluginVersionEntry {
    std::string version;
    std::string archive_url;
    bool is_latest = false;
};
auto json_record(PluginVersionEntry*) {
    using namespace json;
    using V = PluginVersionEntry;
    return record<V>("PluginVersionEntry", field("version", &V::version),
                     field("archive_url", &V::archive_url), field("is_latest", &V::is_latest));
}

struct MyPlugin {
    int64_t id = 0;
    std::string title;
    std::string version;
    std::string archive_url;
    std::optional<std::string> image_url;
    std::vector<PluginVersionEntry> versions;
};
auto json_record(MyPlugin*) {
    using namespace json;
    using P = MyPlugin;
    return record<P>("MyPlugin", field("id", &P::id, required), field("title", &P::title, required),
                     field("version", &P::version), field("archive_url", &P::archive_url),
                     field("image_url", &P::image_url), field("versions", &P::versions));
}

struct PluginItem {
    int64_t id = 0;
    std::string title;
    int64_t price_ru = 0;
    int64_t price_en = 0;
    std::optional<std::string> image_url, video_url, desc_ru, desc_en, badge, buy_url;
    bool has_free = false;
};
auto json_record(PluginItem*) {
    using namespace json;
    using P = PluginItem;
    return record<P>("PluginItem", field("id", &P::id, required),
                     field("title", &P::title, required), field("price_ru", &P::price_ru),
                     field("price_en", &P::price_en), field("image_url", &P::image_url),
                     field("video_url", &P::video_url), field("desc_ru", &P::desc_ru),
                     field("desc_en", &P::desc_en), field("badge", &P::badge),
                     field("buy_url", &P::buy_url), field("has_free", &P::has_free));
}

template <class T>
Result<Json> decode_list(const std::string& body) {
    auto list = json::decode_text<std::vector<T>>(body);
    if (!list) {
        // The user gets a plain sentence for this code; the details are for us.
        app_logf("Плагины: ответ сервиса не разобрался: {}", list.error());
        return std::unexpected("bad_reply");
    }
    return json::to_json(*list);
}

// A request that got no answer: the user reads that the service is out of
// reach; the client's own words, with the address, go to the log.
std::string unreachable(const std::string& why) {
    app_logf("Плагины: сервис недоступен: {}", why);
    return service::kServiceUnreachable;
}

}  // namespace

Result<Json> fetch_plugin_catalog() {
    const auto client = service::make_client(service::kUserAgent, std::chrono::seconds(5),
                                             std::chrono::seconds(10));
    auto reply = service::http_get(client, service::service_url("api_get_plugins.php"));
    if (!reply) return std::unexpected(unreachable(reply.error()));
    if (reply->status < 200 || reply->status > 299)
        return std::unexpected(std::string("Server error"));
    return decode_list<PluginItem>(reply->body);
}

Result<Json> fetch_my_plugins(const std::string& email) {
    if (trim_space(email).empty()) return Json::array();
    const auto client = service::make_client(service::kUserAgent, std::chrono::seconds(5),
                                             std::chrono::seconds(15));
    const service::FormFields form = {{"email", email}, {"token", service::stored_auth_token()}};
    auto reply = service::http_post(client, service::service_url("api_my_plugins.php"),
                                    service::kFormType, service::form_encode(form));
    if (!reply) return std::unexpected(unreachable(reply.error()));
    if (reply->status < 200 || reply->status > 299)
        return std::unexpected("Server error " + service::status_with_reason(reply->status));
    return decode_list<MyPlugin>(reply->body);
}

Result<Json> plugins_feed(const std::string& lang) {
    const auto client = service::make_client(service::kUserAgent, std::chrono::seconds(5),
                                             std::chrono::seconds(15));
    const service::FormFields form = {{"token", service::stored_auth_token()},
                                      {"lang", lang == "en" ? "en" : "ru"}};
    auto reply = service::http_post(client, service::service_url("api_studio_plugins.php"),
                                    service::kFormType, service::form_encode(form));
    if (!reply) return std::unexpected(std::string("net"));
    if (reply->status < 200 || reply->status > 299)
        return std::unexpected("http " + std::to_string(reply->status));
    auto value = json::parse(reply->body);
    if (!value) return std::unexpected(std::string("bad"));
    return json::without_marks(*value);
}

}  // namespace cv::effects
