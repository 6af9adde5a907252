#include "linkdl/media_facts.h"

#include <fmt/format.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/ascii.h"
#include "core/json_member.h"
#include "core/log.h"
#include "core/text.h"
#include "linkdl/child.h"
#include "linkdl/formats.h"
#include "linkdl/http.h"
#include "linkdl/preview.h"
#include "linkdl/url.h"
#include "net/transfer.h"
#include "platform/process.h"

namespace cv::linkdl {

namespace {

using json::member;
using json::text_of;

// ffprobe writes most numbers as strings ("10.000000", "25/1").
double number_text(const Json& o, std::string_view key) {
    const Json* v = member(o, key);
    if (!v) return 0;
    if (v->is_number()) return v->get<double>();
    if (!v->is_string()) return 0;
    const std::string& s = v->get_ref<const std::string&>();
    double x = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
    if (ec != std::errc() || !std::isfinite(x) || x < 0) return 0;
    return x;
}

double rate_of(const Json& o, std::string_view key) {
    const std::string s = text_of(o, key);
    const size_t slash = s.find('/');
    if (slash == std::string::npos) return 0;
    double num = 0, den = 0;
    auto a = std::from_chars(s.data(), s.data() + slash, num);
    auto b = std::from_chars(s.data() + slash + 1, s.data() + s.size(), den);
    if (a.ec != std::errc() || b.ec != std::errc() || !(den > 0) || !(num > 0)) return 0;
    return num / den;
}

uint32_t dimension(const Json& o, std::string_view key) {
    auto v = json::unsigned_of(o, key);
    return v && *v < 100'000 ? uint32_t(*v) : 0;
}

bool is_web_address(std::string_view s) {
    return s.starts_with("http://") || s.starts_with("https://");
}

// The first of the environment variables that is set and not empty.
const char* env_text(const char* name, const char* other) {
    for (const char* n : {name, other})
        if (const char* v = std::getenv(n); v && *v) return v;
    return nullptr;
}

// The proxy the program's own requests (libcurl) and yt-dlp take for `url`
// from the environment; empty for none.
std::string environment_proxy(std::string_view url) {
    const char* p = url.starts_with("https://") ? env_text("https_proxy", "HTTPS_PROXY")
                                                : env_text("http_proxy", "http_proxy");
    if (!p) p = env_text("all_proxy", "ALL_PROXY");
    return p ? p : "";
}

// The address's host as ffmpeg matches a cookie's domain against it, with
// its port when the address names one; empty when it is not a plain one.
std::string address_host(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (rest.empty()) return {};
    for (unsigned char c : rest)
        if (!std::isalnum(c) && c != '.' && c != '-' && c != ':') return {};
    return std::string(rest);
}

// A GET of a format's address as the downloader's own client makes it:
// the browser's user agent unless the site's headers name one, the site's
// headers, http and https only (redirects too), the whole within `limit`.
net::Request site_request(const std::string& url, const Json& headers,
                          std::chrono::milliseconds limit) {
    net::Request r;
    r.url = url;
    r.protocols = "http,https";
    r.redirects = net::Redirects::protocols;
    r.user_agent = std::string(kBrowserUserAgent);
    r.connect_timeout = std::chrono::milliseconds(15'000);
    r.total_timeout = limit;
    for (const auto& [n, v] : forwarded_preview_headers(headers))
        if (is_safe_header(n, v)) r.headers.push_back(n + ": " + v);
    return r;
}

bool absent(const Json& f, std::string_view key) {
    const Json* v = member(f, key);
    return !v || v->is_null() || (v->is_string() && v->get_ref<const std::string&>().empty());
}

// A format one address reads whole: a file or an HLS playlist (a DASH
// format's address is the manifest of every stream at once).
bool probeable(const Json& f) {
    const std::string protocol = text_of(f, "protocol");
    return is_web_address(text_of(f, "url")) && !is_storyboard_format(f) &&
           (protocol.empty() || protocol == "http" || protocol == "https" || protocol == "m3u8" ||
            protocol == "m3u8_native");
}

bool needs_facts(const Json& f) {
    if (!probeable(f)) return false;
    const std::string v = text_of(f, "vcodec");
    if (absent(f, "vcodec") && absent(f, "acodec")) return true;
    return v != "none" && absent(f, "height");
}

const MediaStream* first_of(const MediaFacts& m, std::string_view type) {
    for (const auto& s : m.streams)
        if (s.type == type) return &s;
    return nullptr;
}

double longest(const MediaFacts& m) {
    double d = 0;
    for (const auto& s : m.streams) d = std::max(d, s.duration);
    return d > 0 ? d : m.duration;
}

void apply_facts(Json& f, const MediaFacts& m) {
    const MediaStream* v = first_of(m, "video");
    const MediaStream* a = first_of(m, "audio");
    if (absent(f, "vcodec")) f["vcodec"] = v ? ytdlp_codec_name(v->codec) : "none";
    if (absent(f, "acodec")) f["acodec"] = a ? ytdlp_codec_name(a->codec) : "none";
    if (v) {
        if (absent(f, "height") && v->height) f["height"] = v->height;
        if (absent(f, "width") && v->width) f["width"] = v->width;
        if (absent(f, "fps") && v->fps > 0) f["fps"] = std::round(v->fps * 1000) / 1000;
    }
    // A playlist's own size and rate are the playlist file's, not the
    // video's: only the bandwidth it states for the variant stands for them.
    const bool playlist = text_of(f, "protocol").starts_with("m3u8");
    if (absent(f, "filesize") && m.size > 0 && !playlist) f["filesize"] = m.size;
    const double rate = playlist ? m.variant_bit_rate : m.bit_rate;
    if (absent(f, "tbr") && rate > 0) f["tbr"] = rate / 1000.0;
}

bool is_dash(const Json& f) {
    return text_of(f, "protocol").starts_with("http_dash_segments");
}

// xs:duration, "PnDTnHnMnS" with any part left out; years and months have
// no fixed length, so a value with them is not read.
std::optional<double> xs_duration_seconds(std::string_view s) {
    if (!s.starts_with('P') || s.size() < 3) return std::nullopt;
    s.remove_prefix(1);
    bool in_time = false, any = false;
    double total = 0;
    while (!s.empty()) {
        if (s.front() == 'T') {
            if (in_time) return std::nullopt;
            in_time = true;
            s.remove_prefix(1);
            continue;
        }
        size_t n = 0;
        while (n < s.size() && ((s[n] >= '0' && s[n] <= '9') || s[n] == '.')) ++n;
        if (n == 0 || n == s.size()) return std::nullopt;
        double x = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + n, x);
        if (ec != std::errc() || end != s.data() + n || !std::isfinite(x)) return std::nullopt;
        const char unit = s[n];
        if (!in_time && unit == 'D') {
            x *= 86400;
        } else if (in_time && unit == 'H') {
            x *= 3600;
        } else if (in_time && unit == 'M') {
            x *= 60;
        } else if (!(in_time && unit == 'S')) {
            return std::nullopt;
        }
        total += x;
        any = true;
        s.remove_prefix(n + 1);
    }
    if (!any || !std::isfinite(total)) return std::nullopt;
    return total;
}

// yt-dlp names each media element of a page "<title> (<n>)".
std::string without_entry_number(std::string title) {
    if (title.size() < 4 || title.back() != ')') return title;
    const size_t open = title.rfind(" (");
    if (open == std::string::npos || open + 3 > title.size() - 1) return title;
    for (size_t i = open + 2; i + 1 < title.size(); ++i)
        if (title[i] < '0' || title[i] > '9') return title;
    title.erase(open);
    return title;
}

}  // namespace

std::optional<MediaFacts> parse_ffprobe_json(std::string_view text) {
    auto parsed = json::parse(trim_space(text));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& o = *parsed;
    const Json* format = member(o, "format");
    const Json* streams = member(o, "streams");
    if (!format || !format->is_object()) return std::nullopt;
    MediaFacts m;
    m.duration = number_text(*format, "duration");
    m.size = static_cast<uint64_t>(number_text(*format, "size"));
    m.bit_rate = number_text(*format, "bit_rate");
    if (streams && streams->is_array())
        for (const auto& s : *streams) {
            if (!s.is_object()) continue;
            // A cover picture is no video stream.
            if (const Json* d = member(s, "disposition"))
                if (json::unsigned_of(*d, "attached_pic").value_or(0) != 0) continue;
            MediaStream st;
            st.type = text_of(s, "codec_type");
            st.codec = ascii_lower(text_of(s, "codec_name"));
            st.width = dimension(s, "width");
            st.height = dimension(s, "height");
            st.fps = rate_of(s, "avg_frame_rate");
            if (!(st.fps > 0) || st.fps > 1000) st.fps = rate_of(s, "r_frame_rate");
            if (st.fps > 1000) st.fps = 0;
            st.duration = number_text(s, "duration");
            if (const Json* tags = member(s, "tags"); tags && m.variant_bit_rate <= 0)
                m.variant_bit_rate = number_text(*tags, "variant_bitrate");
            m.streams.push_back(std::move(st));
        }
    return m;
}

std::string ytdlp_codec_name(std::string_view c) {
    if (c == "h264") return "avc1";
    if (c == "hevc") return "hvc1";
    if (c == "vp9") return "vp09";
    if (c == "av1") return "av01";
    if (c == "aac") return "mp4a.40.2";
    return std::string(c);
}

std::optional<std::string> ffmpeg_proxy_for(const std::vector<std::string>& urls) {
    std::optional<std::string> chosen;
    for (const auto& url : urls) {
        std::string proxy = environment_proxy(url);
        if (!proxy.empty() && proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
        if (!proxy.empty() && !ascii_lower(proxy).starts_with("http://")) return std::nullopt;
        if (chosen && *chosen != proxy) return std::nullopt;
        chosen = std::move(proxy);
    }
    return chosen.value_or("");
}

void set_ffmpeg_proxy(platform::SpawnOptions& child, const std::string& proxy) {
    if (proxy.empty())
        child.env_unset.push_back("http_proxy");
    else
        child.env_set["http_proxy"] = proxy;
    if (const char* no = env_text("no_proxy", "NO_PROXY")) child.env_set["no_proxy"] = no;
}

std::optional<MediaFacts> ffprobe_media(const std::string& input, const Json& headers,
                                        std::chrono::milliseconds limit,
                                        const std::atomic<bool>* stop) {
    platform::SpawnOptions o;
    o.argv = {"ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "json"};
    o.below_normal_priority = false;
    if (is_web_address(input)) {
        // An address reads over the web only; nothing it names opens a local file.
        // Round a proxy it cannot speak it would go where the user's requests don't.
        const auto proxy = ffmpeg_proxy_for({input});
        if (!proxy) return std::nullopt;
        set_ffmpeg_proxy(o, *proxy);
        for (auto a : {"-protocol_whitelist", "http,https,tcp,tls,crypto,httpproxy", "-rw_timeout",
                       "15000000"})
            o.argv.emplace_back(a);
        std::string lines, cookies;
        const std::string host = address_host(input);
        if (headers.is_object())
            for (const auto& [name, value] : headers.items()) {
                if (!value.is_string()) continue;
                const std::string& v = value.get_ref<const std::string&>();
                const std::string low = ascii_lower(name);
                // ffprobe hands every header on to wherever a redirect leads:
                // credentials stay with the site, and its cookies go apart,
                // each for the address's own host (as the engine gives them
                // to ffmpeg), so a redirect elsewhere carries none.
                if (!is_safe_header(name, v) || low == "host" || low == "range" ||
                    low == "connection" || low == "accept-encoding" || low == "content-length" ||
                    low == "authorization" || low == "proxy-authorization")
                    continue;
                if (low == "cookie") {
                    if (host.empty()) continue;
                    std::vector<std::string_view> parts;
                    split_view(v, ';', parts);
                    for (auto c : parts) {
                        c = trim_ascii(c);
                        if (c.empty() || c.find('=') == std::string_view::npos) continue;
                        if (!cookies.empty()) cookies += '\n';
                        cookies += fmt::format("{}; path=/; domain={}", c, host);
                    }
                } else if (low == "user-agent") {
                    o.argv.emplace_back("-user_agent");
                    o.argv.push_back(v);
                } else {
                    lines += name + ": " + v + "\r\n";
                }
            }
        if (!lines.empty()) {
            o.argv.emplace_back("-headers");
            o.argv.push_back(lines);
        }
        if (!cookies.empty()) {
            o.argv.emplace_back("-cookies");
            o.argv.push_back(cookies);
        }
        o.argv.emplace_back("-i");
        o.argv.push_back(input);
    } else {
        o.argv.emplace_back("-protocol_whitelist");
        o.argv.emplace_back("file");
        o.argv.emplace_back("-i");
        std::error_code ec;
        const auto whole = std::filesystem::absolute(input, ec);
        if (ec) return std::nullopt;
        o.argv.push_back("file:" + whole.string());
    }
    // The downloader's child runner: ended at a stop, at the limit and with
    // the downloader's other children when the program quits.
    const auto started = std::chrono::steady_clock::now();
    std::string out;
    auto run = run_link_child(std::move(o), std::nullopt, true,
                              [&](const ChildEvent& e) -> std::optional<std::string> {
                                  if (e.stream == ChildStream::out) {
                                      out += e.line;
                                      out.push_back('\n');
                                  }
                                  if (stop && stop->load()) return "stopped";
                                  if (std::chrono::steady_clock::now() - started > limit)
                                      return "network";
                                  return std::nullopt;
                              });
    if (!run || run->stop_kind || run->exit_code != 0u) return std::nullopt;
    return parse_ffprobe_json(out);
}

std::optional<uint64_t> hls_playlist_bytes(std::string_view text, const std::string& url,
                                           const SegmentBytes& segment_bytes, size_t samples) {
    struct Segment {
        std::string uri;
        double seconds = 0;
        std::optional<uint64_t> range;
    };
    std::vector<Segment> list;
    double seconds = 0;
    std::optional<uint64_t> range;
    std::vector<std::string_view> lines;
    split_view(text, '\n', lines);
    for (std::string_view line : lines) {
        line = trim_ascii(line);
        if (line.starts_with("#EXT-X-STREAM-INF")) return std::nullopt;  // a master playlist
        if (line.starts_with("#EXTINF:")) {
            std::string_view v = line.substr(8);
            v = v.substr(0, v.find(','));
            double d = 0;
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
            seconds = ec == std::errc() && std::isfinite(d) && d > 0 ? d : 0;
        } else if (line.starts_with("#EXT-X-BYTERANGE:")) {
            std::string_view v = line.substr(17);
            uint64_t n = 0;
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            range = ec == std::errc() && n > 0 ? std::optional(n) : std::nullopt;
        } else if (!line.empty() && line.front() != '#') {
            list.push_back({std::string(line), seconds, range});
            seconds = 0;
            range.reset();
        }
    }
    if (list.empty()) return std::nullopt;
    double total = 0;
    uint64_t ranged = 0;
    bool all_ranged = true;
    for (const auto& seg : list) {
        total += seg.seconds;
        if (seg.range) ranged += *seg.range;
        all_ranged = all_ranged && seg.range;
    }
    if (all_ranged) return ranged;
    if (!segment_bytes || samples == 0) return std::nullopt;
    // Evenly spread over the list, the first and the last among them.
    const size_t n = std::min(samples, list.size());
    uint64_t bytes = 0;
    double covered = 0;
    size_t got = 0;
    for (size_t k = 0; k < n; ++k) {
        const Segment& seg = list[n == 1 ? 0 : k * (list.size() - 1) / (n - 1)];
        const std::string address = resolve_link_url(url, seg.uri);
        if (address.empty()) continue;
        auto len = seg.range ? seg.range : segment_bytes(address);
        if (!len) continue;
        bytes += *len;
        covered += seg.seconds;
        ++got;
    }
    if (got == 0) return std::nullopt;
    if (got == list.size()) return bytes;
    if (!(covered > 0) || !(total > 0)) return std::nullopt;
    return static_cast<uint64_t>(std::llround(static_cast<double>(bytes) / covered * total));
}

std::optional<uint64_t> web_file_bytes(const std::string& url, const Json& headers,
                                       std::chrono::milliseconds limit) {
    if (!is_web_address(url)) return std::nullopt;
    std::optional<net::Reply> head;
    // The head says it; the body is not read.
    auto got =
        net::transfer(site_request(url, headers, limit),
                      [&](const net::Reply& h, std::string_view) -> std::optional<net::Error> {
                          head = h;
                          return net::Error{net::Fault::cancelled, h.status, "head read"};
                      });
    if (got) head = std::move(*got);
    if (!head || head->status < 200 || head->status > 299) return std::nullopt;
    return head->length;
}

void fill_missing_media_facts(Json& info, const MediaProber& probe,
                              const ManifestReader& read_manifest,
                              const SegmentBytesReader& segment_bytes) {
    if (!info.is_object()) return;
    static const std::atomic<bool> never{false};
    if (to_lower(text_of(info, "extractor_key")) == "html5mediaembed" && !absent(info, "title"))
        info["title"] = without_entry_number(text_of(info, "title"));
    const bool want_duration = !(number_text(info, "duration") > 0);
    double duration = 0;
    Json* list = info.contains("formats") && info["formats"].is_array() && !info["formats"].empty()
                     ? &info["formats"]
                     : nullptr;
    std::vector<Json*> formats;
    if (list)
        for (auto& f : *list) formats.push_back(&f);
    else
        formats.push_back(&info);
    // A few addresses at most: a page rarely embeds more, and each costs a read.
    int probed = 0;
    for (Json* f : formats) {
        if (!f->is_object() || !needs_facts(*f) || probed >= 4) continue;
        ++probed;
        const Json* headers = member(*f, "http_headers");
        auto facts = probe(text_of(*f, "url"), headers ? *headers : Json(), never);
        if (!facts) continue;
        apply_facts(*f, *facts);
        if (duration <= 0) duration = longest(*facts);
    }
    // A playlist that states no bandwidth: its size is its segments'.
    if (read_manifest && segment_bytes)
        for (Json* f : formats) {
            if (!f->is_object() || !text_of(*f, "protocol").starts_with("m3u8") || !probeable(*f) ||
                !absent(*f, "filesize") || !absent(*f, "filesize_approx") || !absent(*f, "tbr"))
                continue;
            const std::string address = text_of(*f, "url");
            const Json* given = member(*f, "http_headers");
            const Json headers = given ? *given : Json();
            if (auto text = read_manifest(address, headers))
                if (auto bytes = hls_playlist_bytes(*text, address, [&](const std::string& part) {
                        return segment_bytes(part, headers);
                    }))
                    (*f)["filesize_approx"] = *bytes;
        }
    if (want_duration && duration <= 0) {
        // A manifest (DASH, HLS) knows the length of its presentation.
        for (Json* f : formats) {
            std::string address = text_of(*f, "manifest_url");
            if (!is_web_address(address) && probeable(*f)) address = text_of(*f, "url");
            if (!is_web_address(address)) continue;
            const Json* given = member(*f, "http_headers");
            const Json headers = given ? *given : Json();
            // A DASH manifest states it in its first element: read there,
            // it spares the user an ffprobe start and its reads of every stream.
            if (read_manifest && is_dash(*f))
                if (auto text = read_manifest(address, headers))
                    if (auto secs = dash_manifest_seconds(*text); secs && *secs > 0)
                        duration = *secs;
            if (duration <= 0)
                if (auto facts = probe(address, headers, never)) duration = longest(*facts);
            break;
        }
    }
    if (want_duration && duration > 0) info["duration"] = std::round(duration * 1000) / 1000;
}

std::optional<double> dash_manifest_seconds(std::string_view xml) {
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    if (xml.size() > size_t(std::numeric_limits<int>::max())) return std::nullopt;
    // Nothing fetched from the network, no messages on stderr.
    std::unique_ptr<xmlTextReader, void (*)(xmlTextReaderPtr)> reader(
        xmlReaderForMemory(xml.data(), int(xml.size()), nullptr, nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeTextReader);
    if (!reader) return std::nullopt;
    int r = 0;
    while ((r = xmlTextReaderRead(reader.get())) == 1 &&
           xmlTextReaderNodeType(reader.get()) != XML_READER_TYPE_ELEMENT) {
    }
    if (r != 1) return std::nullopt;
    auto name = reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader.get()));
    if (!name || std::string_view(name) != "MPD") return std::nullopt;
    auto attribute = [&](const char* key) -> std::optional<std::string> {
        xmlChar* v = xmlTextReaderGetAttribute(reader.get(), BAD_CAST key);
        if (!v) return std::nullopt;
        std::string out(reinterpret_cast<const char*>(v));
        xmlFree(v);
        return out;
    };
    // A live manifest's length grows; its statement is not the video's.
    if (auto type = attribute("type"); type && trim_space(*type) != "static") return std::nullopt;
    auto stated = attribute("mediaPresentationDuration");
    if (!stated) return std::nullopt;
    return xs_duration_seconds(trim_space(*stated));
}

std::optional<std::string> read_manifest_text(const std::string& url, const Json& headers,
                                              std::chrono::milliseconds limit) {
    if (!is_web_address(url)) return std::nullopt;
    constexpr size_t kMaxManifest = 16u << 20;
    auto got = net::fetch(site_request(url, headers, limit), net::MemoryRule{kMaxManifest, true});
    if (!got || got->status < 200 || got->status > 299) return std::nullopt;
    return std::move(got->body);
}

namespace {
struct ProberSlot {
    std::mutex mu;
    MediaProber probe;
    ManifestReader read_manifest;
    SegmentBytesReader segment_bytes;
};
ProberSlot& prober_slot() {
    static ProberSlot s;
    return s;
}
}  // namespace

void set_media_prober_for_tests(MediaProber probe) {
    std::lock_guard lock(prober_slot().mu);
    prober_slot().probe = std::move(probe);
}

void set_manifest_reader_for_tests(ManifestReader read) {
    std::lock_guard lock(prober_slot().mu);
    prober_slot().read_manifest = std::move(read);
}

void set_segment_bytes_for_tests(SegmentBytesReader read) {
    std::lock_guard lock(prober_slot().mu);
    prober_slot().segment_bytes = std::move(read);
}

namespace {

// The prober a test put in place, else ffprobe over the web.
MediaProber current_prober() {
    {
        std::lock_guard lock(prober_slot().mu);
        if (prober_slot().probe) return prober_slot().probe;
    }
    return [](const std::string& url, const Json& headers, const std::atomic<bool>& stop) {
        return ffprobe_media(url, headers, std::chrono::seconds(20), &stop);
    };
}

// Headers a browser sends to any address: a format asking for no others
// gets the answer the early read got.
bool only_browser_headers(const Json& headers) {
    if (!headers.is_object()) return true;
    for (const auto& [name, value] : headers.items()) {
        const std::string low = ascii_lower(name);
        if (low != "user-agent" && low != "accept" && low != "accept-language" &&
            low != "accept-encoding" && low != "sec-fetch-mode")
            return false;
    }
    return true;
}

}  // namespace

EarlyFacts::Read::~Read() {
    stop = true;
    if (facts.valid()) facts.wait();
}

std::optional<EarlyFacts> start_early_facts(const std::string& link) {
    if (!is_web_address(link)) return std::nullopt;
    const std::string ext = url_path_extension(link);
    if (!is_video_file_extension(ext) && !is_sound_file_extension(ext)) return std::nullopt;
    auto read = std::make_shared<EarlyFacts::Read>();
    try {
        read->facts =
            std::async(std::launch::async, [probe = current_prober(), link, stop = &read->stop] {
                install_thread_signal_stack();
                return probe(link, Json{{"User-Agent", std::string(kBrowserUserAgent)}}, *stop);
            }).share();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    return EarlyFacts{link, std::move(read)};
}

void fill_missing_media_facts(Json& info) {
    fill_missing_media_facts(info, std::nullopt);
}

void fill_missing_media_facts(Json& info, const std::optional<EarlyFacts>& early) {
    MediaProber probe = current_prober();
    ManifestReader read_manifest;
    SegmentBytesReader segment_bytes;
    {
        std::lock_guard lock(prober_slot().mu);
        read_manifest = prober_slot().read_manifest;
        segment_bytes = prober_slot().segment_bytes;
    }
    // A test's own manifest reader keeps the segments off the web as well.
    const bool own_web = !read_manifest;
    if (early && early->read)
        probe = [probe = std::move(probe), early](const std::string& url, const Json& headers,
                                                  const std::atomic<bool>& stop) {
            if (url == early->url && only_browser_headers(headers))
                if (auto facts = early->read->facts.get()) return facts;
            return probe(url, headers, stop);
        };
    if (!read_manifest)
        read_manifest = [](const std::string& url, const Json& headers) {
            return read_manifest_text(url, headers, std::chrono::seconds(20));
        };
    if (!segment_bytes && own_web)
        segment_bytes = [](const std::string& url, const Json& headers) {
            return web_file_bytes(url, headers, std::chrono::seconds(10));
        };
    fill_missing_media_facts(info, probe, read_manifest, segment_bytes);
}

double media_file_seconds(const std::filesystem::path& file) {
    auto facts = ffprobe_media(file.string(), Json(), std::chrono::seconds(60));
    return facts ? longest(*facts) : 0;
}

}  // namespace cv::linkdl
