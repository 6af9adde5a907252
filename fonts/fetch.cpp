#include "fonts/fetch.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

#include "core/ascii.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/text.h"
#include "fonts/catalog.h"
#include "net/kinds.h"

namespace cv::fonts {

namespace {

std::string os_error(const fs::path& path, int code) {
    return path.string() + ": " + std::strerror(code) + " (os error " + std::to_string(code) + ")";
}

// The listing of an archive opened from memory; closed on destruction.
struct Archive {
    zip_t* zip = nullptr;
    explicit Archive(const std::string& bytes) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        if (src) {
            zip = zip_open_from_source(src, ZIP_RDONLY, &error);
            if (!zip) zip_source_free(src);
        }
        zip_error_fini(&error);
    }
    ~Archive() {
        if (zip) zip_discard(zip);
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;
};

bool opens_as_archive(const std::string& bytes) {
    Archive a(bytes);
    return a.zip != nullptr;
}

std::string keep_name_chars(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (out.size() >= 60) break;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_')
            out += c;
    }
    return out;
}

}  // namespace

const service::HttpClient& fonts_http_client() {
    static const service::HttpClient client = service::make_client(
        "CorvantaStudio-Fonts", std::chrono::seconds(15), std::chrono::seconds(120));
    return client;
}

bool allowed_font_address(std::string_view url) {
    if (url.size() >= 8 && url.starts_with("https://")) return true;
    for (std::string_view local : {"http://127.0.0.1:", "http://127.0.0.1/",
                                   "http://[::1]:", "http://localhost:", "http://localhost/"})
        if (url.starts_with(local)) return true;
    return false;
}

Result<std::string> download_limited(std::string_view url, size_t limit) {
    if (!allowed_font_address(url)) return fail("bad_url");
    auto r = service::http_get_limited(fonts_http_client(), url, limit);
    if (!r) return fail("net");
    if (r->status < 200 || r->status > 299) return fail("http_" + std::to_string(r->status));
    if (r->too_large || r->body.size() < kMinDownloadBytes || r->body.size() > limit)
        return fail("bad_file");
    return std::move(r->body);
}

std::string sha256_hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

Status check_font_sha256(std::string_view data, std::string_view expected) {
    if (expected.empty()) return {};
    if (!ascii_iequals(sha256_hex(data), expected)) return fail("bad_sha");
    return {};
}

std::optional<fs::path> archive_copy_path(std::string_view zip_url) {
    auto cache = fonts_cache_dir();
    if (!cache) return std::nullopt;
    return *cache / ("zip-" + sha256_hex(zip_url).substr(0, 20) + ".zip");
}

Result<std::string> extract_zip_entry(std::string archive, std::string zip_path) {
    Archive a(archive);
    if (!a.zip) return fail("bad_zip");
    std::string want = zip_path;
    std::replace(want.begin(), want.end(), '\\', '/');
    want.erase(0, want.find_first_not_of('/') == std::string::npos ? want.size()
                                                                   : want.find_first_not_of('/'));
    const zip_int64_t count = zip_get_num_entries(a.zip, 0);
    zip_int64_t found = -1;
    for (zip_int64_t i = 0; i < count && found < 0; ++i) {
        const char* name = zip_get_name(a.zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (name && want == name) found = i;
    }
    for (zip_int64_t i = 0; i < count && found < 0; ++i) {
        const char* name = zip_get_name(a.zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!name) continue;
        std::string stored(name);
        std::replace(stored.begin(), stored.end(), '\\', '/');
        if (ascii_iequals(stored, want)) found = i;
    }
    if (found < 0) return fail("no_in_zip");
    const auto index = static_cast<zip_uint64_t>(found);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(a.zip, index, 0, &st) != 0) return fail("no_in_zip");
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        return fail("no_in_zip");
    zip_file_t* file = zip_fopen_index(a.zip, index, 0);
    if (!file) return fail("no_in_zip");
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(file, zip_fclose);
    const uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    if (declared > kMaxFontBytes) return fail("bad_file");
    // What the member inflates to is bounded too, whatever its header says.
    std::string out;
    out.reserve(static_cast<size_t>(declared));
    char buf[65536];
    while (true) {
        zip_int64_t n = zip_fread(file, buf, sizeof buf);
        if (n < 0) return fail("bad_zip");
        if (n == 0) break;
        if (out.size() + static_cast<size_t>(n) > kMaxFontBytes) return fail("bad_file");
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

Result<std::string> fetch_font_file(const Json& record) {
    const std::string url = text_at(record, "url");
    const std::string sha = text_at(record, "sha256");
    if (!url.empty()) {
        auto bytes = download_limited(url, kMaxFontBytes);
        if (!bytes) return bytes;
        if (auto ok = check_font_sha256(*bytes, sha); !ok) return fail(std::move(ok.error()));
        // Without a digest the first bytes still tell a font from an error reply.
        if (!net::is_kind(*bytes, net::Kind::font)) return fail("bad_file");
        return bytes;
    }
    const std::string zip_url = text_at(record, "zip_url");
    const std::string zip_path = text_at(record, "zip_path");
    if (zip_url.empty() || zip_path.empty()) return fail("bad_url");
    if (!allowed_font_address(zip_url)) return fail("bad_url");

    const auto copy = archive_copy_path(zip_url);
    std::optional<std::string> archive;
    bool from_copy = false;
    if (copy) {
        if (auto cached = read_file(*copy); cached && opens_as_archive(*cached)) {
            archive = std::move(*cached);
            from_copy = true;
        }
    }
    auto fetch_archive = [&]() -> Status {
        auto bytes = download_limited(zip_url, kMaxArchiveBytes);
        if (!bytes) return fail(std::move(bytes.error()));
        // Only an archive is kept as the archive's copy.
        if (!net::is_kind(*bytes, net::Kind::zip)) return fail("bad_file");
        if (copy) {
            std::error_code ec;
            fs::create_directories(copy->parent_path(), ec);
            (void)write_file_atomic(*copy, *bytes);
        }
        archive = std::move(*bytes);
        return {};
    };
    if (!archive)
        if (auto ok = fetch_archive(); !ok) return fail(std::move(ok.error()));

    auto check = [&](Result<std::string>& got) {
        if (!got) return;
        if (auto ok = check_font_sha256(*got, sha); !ok)
            got = fail(std::move(ok.error()));
        else if (!net::is_kind(*got, net::Kind::font))
            got = fail("bad_file");
    };
    auto entry = extract_zip_entry(*archive, zip_path);
    check(entry);
    // A kept copy that no longer yields the right file (replaced upstream,
    // damaged on disk) is fetched again once instead of failing for ever.
    if (!entry && from_copy) {
        if (auto ok = fetch_archive(); !ok) return fail(std::move(ok.error()));
        entry = extract_zip_entry(*archive, zip_path);
        check(entry);
    }
    return entry;
}

std::optional<std::string> font_file_name(std::string_view family, std::string_view style,
                                          std::string_view address) {
    std::string_view cut = address.substr(0, address.find_first_of("?#"));
    const std::string lower = to_lower(cut);
    std::string ext;
    if (lower.ends_with(".ttf"))
        ext = "ttf";
    else if (lower.ends_with(".otf"))
        ext = "otf";
    else
        return std::nullopt;
    std::string base = keep_name_chars(family);
    if (base.empty()) base = ("CorvantaFont" + sha256_hex(address)).substr(0, 20);
    const std::string tail = keep_name_chars(style);
    std::string name = tail.empty() ? base + "." + ext : base + "-" + tail + "." + ext;
    if (!is_valid_file_name(name)) return std::nullopt;
    return name;
}

Status write_file_atomic(const fs::path& target, std::string_view data) {
    static std::atomic<uint64_t> counter{0};
    static const uint64_t seed = std::random_device{}();
    const fs::path tmp =
        target.parent_path() /
        ("." + utf8_lossy(target.filename().string()) + "." + std::to_string(::getpid()) + "-" +
         std::to_string((seed + counter.fetch_add(1)) % 1000000000) + ".part");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return fail(os_error(tmp, errno));
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(os_error(tmp, e));
        }
        done += static_cast<size_t>(n);
    }
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    const int closed = ::close(fd) == 0 ? 0 : errno;
    if (synced || closed) {
        ::unlink(tmp.c_str());
        return fail(os_error(tmp, synced ? synced : closed));
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail(os_error(target, e));
    }
    return {};
}

}  // namespace cv::fonts
