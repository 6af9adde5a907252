#include "update/download.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/app_info.h"
#include "core/base64.h"
#include "core/events.h"
#include "core/files.h"
#include "core/text.h"
#include "net/transfer.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace cv::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSetupPrefix = kUpdateInstallerPrefix;

// The public half of our release key, as minisign wrote it.
constexpr std::string_view kReleaseKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDU2OTJFMUJCNEYwNEE3RgpSV1IvU3ZDMEd5NX"
    "AxWU5CRXZqaHBCODAvSVl6TS9OSE0rYW5rMGYrQkl3cC9qM1ltOEZ0bEExNgo=";

// The lines of a minisign file, without line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == text.npos ? text.npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (end == text.npos) break;
        start = end + 1;
    }
    return out;
}

struct PublicKey {
    unsigned char id[8];
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
};

struct Signature {
    bool prehashed = false;
    unsigned char id[8];
    unsigned char sig[crypto_sign_BYTES];
    std::string trusted_comment;
    unsigned char global[crypto_sign_BYTES];
};

// The text inside the setting's or manifest's base64, as minisign writes it.
std::optional<std::string> minisign_text(std::string_view b64) {
    auto text = base64_decode(trim_space(b64));
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return text;
}

std::optional<PublicKey> parse_public_key(std::string_view b64) {
    auto text = minisign_text(b64);
    if (!text) return std::nullopt;
    auto lines = lines_of(*text);
    if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return std::nullopt;
    auto raw = base64_decode(trim_space(lines[1]));
    if (!raw || raw->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || raw->substr(0, 2) != "Ed")
        return std::nullopt;
    PublicKey k;
    std::memcpy(k.id, raw->data() + 2, 8);
    std::memcpy(k.pk, raw->data() + 10, sizeof k.pk);
    return k;
}

std::optional<Signature> parse_signature(std::string_view b64) {
    auto text = minisign_text(b64);
    if (!text) return std::nullopt;
    auto lines = lines_of(*text);
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
        !lines[2].starts_with(kTrusted))
        return std::nullopt;
    auto raw = base64_decode(trim_space(lines[1]));
    if (!raw || raw->size() != 2 + 8 + crypto_sign_BYTES) return std::nullopt;
    Signature s;
    const std::string alg = raw->substr(0, 2);
    if (alg == "ED")
        s.prehashed = true;
    else if (alg != "Ed")
        return std::nullopt;
    std::memcpy(s.id, raw->data() + 2, 8);
    std::memcpy(s.sig, raw->data() + 10, sizeof s.sig);
    s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = base64_decode(trim_space(lines[3]));
    if (!global || global->size() != crypto_sign_BYTES) return std::nullopt;
    std::memcpy(s.global, global->data(), sizeof s.global);
    return s;
}

bool sodium_ready() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// Key ids and the global signature over signature + trusted comment: only
// then is the trusted comment ours.
bool trusted_comment_verifies(const Signature& s, const PublicKey& k) {
    if (std::memcmp(k.id, s.id, 8) != 0) return false;
    std::string global_msg(reinterpret_cast<const char*>(s.sig), sizeof s.sig);
    global_msg += s.trusted_comment;
    return crypto_sign_verify_detached(s.global,
                                       reinterpret_cast<const unsigned char*>(global_msg.data()),
                                       global_msg.size(), k.pk) == 0;
}

// The trusted comment's checks, then the message check the caller gives
// (over the bytes or their digest).
template <class CheckMessage>
bool verify_with(std::string_view signature_b64, std::string_view public_key_b64,
                 CheckMessage&& check) {
    if (!sodium_ready()) return false;
    auto k = parse_public_key(public_key_b64);
    auto s = parse_signature(signature_b64);
    if (!k || !s || !trusted_comment_verifies(*s, *k)) return false;
    return check(*s, *k);
}

// The word after "version" (or the text after "version:") among the
// comment's words, separated by spaces or tabs.
std::optional<std::string> version_in_comment(std::string_view comment) {
    std::vector<std::string_view> words;
    for (size_t at = 0; at < comment.size();) {
        size_t end = comment.find_first_of(" \t", at);
        if (end == comment.npos) end = comment.size();
        if (end > at) words.push_back(comment.substr(at, end - at));
        at = end + 1;
    }
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "version" && i + 1 < words.size()) return std::string(words[i + 1]);
        if (words[i].starts_with("version:") && words[i].size() > 8)
            return std::string(words[i].substr(8));
    }
    return std::nullopt;
}

bool same_version(std::string_view a, std::string_view b) {
    return !version_newer(a, b) && !version_newer(b, a);
}

bool verify_message(const Signature& s, const PublicKey& k, const unsigned char* msg, size_t len) {
    return crypto_sign_verify_detached(s.sig, msg, len, k.pk) == 0;
}

void emit_progress(uint64_t done, uint64_t total) {
    emit_event("upd-progress", Json{{"done", done}, {"total", total}});
}

// GET into `part`; "net" for every failure of the transfer.
Status fetch_to(const std::string& url, const fs::path& part, bool progress) {
    net::Request r;
    r.url = url;
    r.protocols = "http,https";
    // A redirect may not leave https once there; the signature decides trust.
    r.redirects = net::Redirects::follow;
    r.max_redirects = 5;
    // 900 s for the answer and for each wait for more of the body.
    r.connect_timeout = std::chrono::seconds(900);
    r.stall_bytes = 1;
    r.stall_time = std::chrono::seconds(900);
    r.buffer_size = 65536L;
    if (progress) {
        r.progress = emit_progress;
        r.progress_every = std::chrono::milliseconds(100);
    }
    net::FileRule rule;
    rule.target = part;
    rule.max_bytes = kMaxInstallerBytes;
    rule.allow_empty = true;  // the signature check refuses it
    rule.sync = false;        // a staging copy, checked by its signature before it is kept
    auto got = net::download(r, rule);
    if (!got) {
        if (got.error().fault == net::Fault::setup) return fail(got.error().detail);
        return fail("net");
    }
    if (progress) emit_progress(got->size, got->size);
    return {};
}

bool read_verified(const fs::path& file, const WinUpd& m, std::string_view key) {
    return verify_update_file(file, m.signature, key);
}

}  // namespace

std::optional<std::string> signed_release_version(std::string_view signature_b64,
                                                  std::string_view public_key_b64) {
    if (!sodium_ready()) return std::nullopt;
    auto k = parse_public_key(public_key_b64);
    auto s = parse_signature(signature_b64);
    if (!k || !s || !trusted_comment_verifies(*s, *k)) return std::nullopt;
    return version_in_comment(s->trusted_comment);
}

Status check_signed_release(const WinUpd& m, std::string_view public_key_b64) {
    auto v = signed_release_version(m.signature, public_key_b64);
    if (!v || !same_version(*v, m.version)) return fail("bad_sig");
    if (!version_newer(*v, kAppVersion)) return fail("not_newer");
    return {};
}

std::string updater_public_key() {
    const char* v = std::getenv("CV_UPDATE_PUBKEY");
    return v && *v ? std::string(v) : std::string(kReleaseKey);
}

fs::path update_dir() {
    return platform::temp_dir() / kUpdateFolderName;
}

Result<fs::path> ensure_update_dir() {
    const fs::path dir = update_dir();
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(platform::os_error_text(errno));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return fail(platform::os_error_text(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return fail("the update folder " + dir.string() + " is not ours");
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return fail(platform::os_error_text(errno));
    return dir;
}

std::string file_version(std::string_view version) {
    std::string out;
    for (char c : version)
        if (c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            out += c;
    return out;
}

fs::path setup_file_path(const WinUpd& m) {
    return update_dir() / (std::string(kSetupPrefix) + file_version(m.version));
}

bool verify_update_signature(std::string_view bytes, std::string_view signature_b64,
                             std::string_view public_key_b64) {
    return verify_with(signature_b64, public_key_b64, [&](const Signature& s, const PublicKey& k) {
        if (!s.prehashed)
            return verify_message(s, k, reinterpret_cast<const unsigned char*>(bytes.data()),
                                  bytes.size());
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest,
                           reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                           nullptr, 0);
        return verify_message(s, k, digest, sizeof digest);
    });
}

bool verify_update_file(const fs::path& file, std::string_view signature_b64,
                        std::string_view public_key_b64) {
    return verify_with(signature_b64, public_key_b64, [&](const Signature& s, const PublicKey& k) {
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return false;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<uint64_t>(st.st_size) > kMaxInstallerBytes) {
            ::close(fd);
            return false;
        }
        // The legacy kind signs the bytes themselves: they must be at hand.
        std::string whole;
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        std::string buf(65536, '\0');
        bool ok = true;
        for (;;) {
            ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0) break;
            if (s.prehashed)
                crypto_generichash_update(&state, reinterpret_cast<unsigned char*>(buf.data()),
                                          static_cast<size_t>(n));
            else
                whole.append(buf.data(), static_cast<size_t>(n));
        }
        ::close(fd);
        if (!ok) return false;
        if (!s.prehashed)
            return verify_message(s, k, reinterpret_cast<const unsigned char*>(whole.data()),
                                  whole.size());
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash_final(&state, digest, sizeof digest);
        return verify_message(s, k, digest, sizeof digest);
    });
}

Result<fs::path> download_update(const WinUpd& m, std::string_view public_key_b64, bool progress) {
    // The folder is checked first, so nothing in a folder someone else
    // controls is ever taken or run.
    auto dir = ensure_update_dir();
    if (!dir) return fail(std::move(dir.error()));
    // The release a signature vouches for is the one in its trusted comment:
    // an older installer's signature never passes for a newer release.
    if (auto release = check_signed_release(m, public_key_b64); !release)
        return fail(std::move(release.error()));
    const fs::path target = setup_file_path(m);
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(target, ec))) {
        if (read_verified(target, m, public_key_b64)) {
            if (progress) {
                const uint64_t size = fs::file_size(target, ec);
                emit_progress(size, size);
            }
            return target;
        }
        fs::remove(target, ec);
    }
    // Hidden and not named like an installer: a cut download is never taken
    // for one, by us or by the clean-up below.
    // One name per download, so overlapping ones never write into each other.
    static std::atomic<uint64_t> downloads{0};
    const fs::path part = *dir / (".download-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(++downloads) + ".part");
    auto fetched = fetch_to(m.url, part, progress);
    if (!fetched) {
        fs::remove(part, ec);
        return fail(std::move(fetched.error()));
    }
    if (!read_verified(part, m, public_key_b64)) {
        fs::remove(part, ec);
        return fail("bad_sig");
    }
    for (const auto& e : fs::directory_iterator(*dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(kSetupPrefix) && e.path() != target) fs::remove(e.path(), ec);
    }
    ::chmod(part.c_str(), 0700);
    fs::rename(part, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(part, ignored);
        return fail(ec.message());
    }
    return target;
}

Result<std::optional<std::string>> upd_prefetch() {
    auto m = fetch_update_manifest();
    if (!m) return fail(std::move(m.error()));
    if (!version_newer(m->version, kAppVersion)) return std::optional<std::string>();
    if (!update_url_allowed(m->url)) return fail("bad_url");
    auto path = download_update(*m, updater_public_key(), false);
    if (!path) return fail(std::move(path.error()));
    return std::optional<std::string>(m->version);
}

}  // namespace cv::update
