#include "linkdl/tools.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "core/ascii.h"
#include "core/events.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/locked.h"
#include "core/log.h"
#include "core/text.h"
#include "linkdl/child.h"
#include "linkdl/state.h"
#include "modules/extract.h"
#include "modules/helper.h"
#include "net/transfer.h"
#include "platform/walk.h"

namespace cv::linkdl {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/130.0 Safari/537.36";

struct GuardedToolsLimits {
    std::mutex mu;
    LinkToolsLimits value;
};
GuardedToolsLimits& tools_limits_store() {
    static GuardedToolsLimits l;
    return l;
}

Locked<LinkToolsStatus>& status_store() {
    static Locked<LinkToolsStatus> s;
    return s;
}

// When the last status went out.
Locked<std::optional<Clock::time_point>>& emit_clock() {
    static Locked<std::optional<Clock::time_point>> c;
    return c;
}

// One installation at a time; a second caller waits.
std::mutex& install_mutex() {
    static std::mutex m;
    return m;
}
// One update check at a time; others give up at once.
std::mutex& update_mutex() {
    static std::mutex m;
    return m;
}
// Download, unpack and swap of ytdlp.new/ — installations and update checks
// both stage there, never at the same time.
std::mutex& stage_mutex() {
    static std::mutex m;
    return m;
}

Locked<std::optional<Clock::time_point>>& last_check() {
    static Locked<std::optional<Clock::time_point>> l;
    return l;
}

struct HelpCache {
    std::mutex mu;
    std::mutex reading;  // one yt-dlp --help at a time; the others take its answer
    std::string stamp;   // size and time of the program the options came from
    std::set<std::string, std::less<>> options;
    uint64_t readings = 0;  // readings ended, with options or without
    std::string tried;      // the stamp of the last one
    std::function<void()> on_wait;
};
HelpCache& help_cache() {
    static HelpCache h;
    return h;
}

fs::path dir_path(std::string_view name) {
    return linkdl_dir() / std::string(name);
}

// The system's yt-dlp, taken for this run once ours could not be fetched.
std::atomic<bool>& system_in_use() {
    static std::atomic<bool> on{false};
    return on;
}

bool file_above(const fs::path& p, uint64_t min) {
    std::error_code ec;
    auto size = fs::file_size(p, ec);  // follows links
    return !ec && size > min;
}

bool folder_exists(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool ytdlp_whole(const LinkToolsLimits& l) {
    return file_above(ytdlp_exe_path(), l.ytdlp_min_bytes) &&
           folder_exists(dir_path("ytdlp") / "_internal");
}

bool own_tools_ready(const LinkToolsLimits& l) {
    return ytdlp_whole(l) && file_above(deno_exe_path(), l.deno_min_bytes);
}

// The system's yt-dlp is in use only while ours is not whole.
bool system_ytdlp_active() {
    return system_in_use().load() && !ytdlp_whole(link_tools_limits());
}

void send_now(const LinkToolsStatus& copy) {
    emit_clock().set(Clock::now());
    emit_link_tools(copy);
}

template <class F>
LinkToolsStatus change_status(F&& change) {
    return status_store().with([&](LinkToolsStatus& s) {
        change(s);
        return s;
    });
}

// A progress value: always stored, sent at most once per gap.
void report_pct(double pct) {
    auto copy = change_status([&](LinkToolsStatus& s) { s.pct = pct; });
    const auto gap = link_tools_limits().emit_gap;
    const bool due = emit_clock().with([&](std::optional<Clock::time_point>& last) {
        auto now = Clock::now();
        if (last && now - *last < gap) return false;
        last = now;
        return true;
    });
    if (due) emit_link_tools(copy);
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// A failed download's file, or a link in its place; whatever else sits at
// the path (a folder, a device) was never the download's to delete.
void remove_download(const fs::path& p) {
    std::error_code ec;
    const auto type = fs::symlink_status(p, ec).type();
    if (!ec && (type == fs::file_type::regular || type == fs::file_type::symlink))
        fs::remove(p, ec);
}

std::string unpack_error_text(const std::string& code) {
    if (code == "space") return "не хватает места на диске для распаковки";
    if (code == "disk") return "распаковка не записалась на диск";
    return "архив не читается";
}

// A file body on its way to disk: gathered into blocks, each written with
// one write(2) on the transfer's thread and hashed on a thread of its own, so
// the digest costs the transfer nothing. A few blocks in all: when hashing
// falls behind, the transfer waits for one to come back instead of taking
// more memory. Without the thread the blocks are hashed inline.
class BlockSink {
  public:
    static constexpr size_t kBlockBytes = 1 << 20;
    static constexpr size_t kBlocks = 4;

    explicit BlockSink(EVP_MD_CTX* digest) : digest_(digest), spare_(kBlocks) {
        try {
            hasher_ = std::thread([this] { hash_blocks(); });
        } catch (const std::system_error&) {
            spare_.resize(1);
        }
    }
    BlockSink(const BlockSink&) = delete;
    BlockSink& operator=(const BlockSink&) = delete;
    ~BlockSink() { abandon(); }

    bool is_open() const { return fd_ >= 0; }
    // 0, or the errno of the open.
    int open(const fs::path& target) {
        // 0666 less the umask, as a file created through stdio.
        fd_ = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return fd_ >= 0 ? 0 : errno;
    }
    // 0, or the errno of a write.
    int put(const char* data, size_t len) {
        while (len > 0) {
            if (!fill_) fill_ = take_block();
            const size_t n = std::min(len, kBlockBytes - filled_);
            std::memcpy(fill_.get() + filled_, data, n);
            filled_ += n;
            data += n;
            len -= n;
            if (filled_ == kBlockBytes)
                if (int e = ship(); e != 0) return e;
        }
        return 0;
    }
    // The last block out, every block hashed, the file closed: 0 or an errno.
    int finish() {
        int e = filled_ > 0 ? ship() : 0;
        stop_hasher();
        if (fd_ >= 0) {
            if (::close(fd_) != 0 && e == 0) e = errno;
            fd_ = -1;
        }
        return e;
    }
    // A failed transfer: the rest is neither written nor hashed.
    void abandon() {
        {
            std::lock_guard lock(mu_);
            full_.clear();
        }
        stop_hasher();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t size = 0;
    };

    std::unique_ptr<char[]> take_block() {
        std::unique_lock lock(mu_);
        returned_.wait(lock, [&] { return !spare_.empty(); });
        auto b = std::move(spare_.back());
        spare_.pop_back();
        lock.unlock();
        // Made on first use: a small body never takes them all.
        if (!b) b = std::make_unique_for_overwrite<char[]>(kBlockBytes);
        return b;
    }

    int ship() {
        size_t done = 0;
        while (done < filled_) {
            const ssize_t n = ::write(fd_, fill_.get() + done, filled_ - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            done += static_cast<size_t>(n);
        }
        if (!hasher_.joinable()) {
            EVP_DigestUpdate(digest_, fill_.get(), filled_);
            filled_ = 0;
            return 0;
        }
        {
            std::lock_guard lock(mu_);
            full_.push_back({std::move(fill_), filled_});
        }
        filled_ = 0;
        queued_.notify_one();
        return 0;
    }

    void hash_blocks() {
        std::unique_lock lock(mu_);
        for (;;) {
            queued_.wait(lock, [&] { return !full_.empty() || closing_; });
            if (full_.empty()) return;
            Block b = std::move(full_.front());
            full_.pop_front();
            lock.unlock();
            EVP_DigestUpdate(digest_, b.bytes.get(), b.size);
            lock.lock();
            spare_.push_back(std::move(b.bytes));
            returned_.notify_one();
        }
    }

    // Waits for the queued blocks' hashing (none after abandon()).
    void stop_hasher() {
        if (!hasher_.joinable()) return;
        {
            std::lock_guard lock(mu_);
            closing_ = true;
        }
        queued_.notify_one();
        hasher_.join();
    }

    EVP_MD_CTX* digest_;
    int fd_ = -1;
    std::unique_ptr<char[]> fill_;  // the block being filled, on the transfer's thread
    size_t filled_ = 0;
    std::mutex mu_;
    std::condition_variable queued_, returned_;
    std::vector<std::unique_ptr<char[]>> spare_;  // free blocks (empty until first used)
    std::deque<Block> full_;                      // written, waiting for the hasher
    bool closing_ = false;
    std::thread hasher_;
};

struct Transfer {
    const fs::path* target = nullptr;
    BlockSink* sink = nullptr;
    const ByteProgress* progress = nullptr;
    uint64_t count = 0;
    uint64_t total = 0;
    long status = 0;
    std::string fail;
    // fetch_release_text
    std::string* text = nullptr;
    uint64_t max_text = 0;
    uint64_t max_file = 0;
};

std::string too_large_text(uint64_t limit) {
    return "архив больше " + std::to_string(limit) + " байт";
}

bool status_ok(long s) {
    return s >= 200 && s <= 299;
}

// The body into the transfer's text or its block writer (which hashes on a
// thread of its own); false stops the transfer, `fail` saying why.
bool take_body(Transfer& t, const net::Reply& head, std::string_view bytes) {
    const char* data = bytes.data();
    const size_t len = bytes.size();
    if (t.status == 0) {
        t.status = head.status;
        if (!status_ok(t.status)) return false;
        t.total = head.length.value_or(0);
        if (!t.text && t.total > t.max_file) {
            t.fail = too_large_text(t.max_file);
            return false;
        }
    }
    if (t.text) {
        if (t.text->size() + len > t.max_text) {
            t.fail = "ответ слишком большой";
            return false;
        }
        t.text->append(data, len);
        return true;
    }
    // A body without a length (or longer than it said) ends at the cap too.
    if (len > t.max_file - std::min(t.count, t.max_file)) {
        t.fail = too_large_text(t.max_file);
        return false;
    }
    if (!t.sink->is_open()) {
        if (int e = t.sink->open(*t.target); e != 0) {
            t.fail = platform::os_error_text(e);
            return false;
        }
    }
    if (int e = t.sink->put(data, len); e != 0) {
        t.fail = platform::os_error_text(e);
        return false;
    }
    t.count += len;
    if (*t.progress) (*t.progress)(t.count, t.total);
    return true;
}

// One GET; the body goes to the transfer's text or file.
Status perform_get(const std::string& url, Transfer& t, std::chrono::milliseconds total_timeout) {
    const auto l = link_tools_limits();
    net::Request r;
    r.url = url;
    r.protocols = "http,https";
    r.redirects = net::Redirects::https_only;
    r.user_agent = std::string(kUserAgent);
    r.connect_timeout = l.connect_timeout;
    r.total_timeout = total_timeout;
    r.buffer_size = 65536L;
    auto got = net::transfer(
        r, [&](const net::Reply& head, std::string_view bytes) -> std::optional<net::Error> {
            if (take_body(t, head, bytes)) return std::nullopt;
            return net::Error{net::Fault::cancelled, head.status, "stopped"};
        });
    if (t.status == 0) t.status = got ? got->status : got.error().status;
    if (t.status != 0 && !status_ok(t.status) &&
        (got || got.error().fault == net::Fault::cancelled))
        return fail("HTTP " + std::to_string(t.status));
    if (!t.fail.empty()) return fail(t.fail);
    if (got) return {};
    const net::Error& e = got.error();
    if (e.fault == net::Fault::setup) return fail(e.detail);
    if (e.fault == net::Fault::cut) return fail("оборвалось");
    return fail(e.summary.empty() ? e.detail : e.summary);
}

std::string hex(const unsigned char* bytes, unsigned n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (unsigned i = 0; i < n; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

bool is_hex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Runs a yt-dlp query (no key, not in the job) with the folder lock held
// shared and a time-out; its standard output, or none.
std::optional<std::string> query_ytdlp(std::string_view argument) {
    std::shared_lock lock(ytdlp_tool_lock());
    platform::SpawnOptions o;
    o.argv = {path_to_string(ytdlp_program()), std::string(argument)};
    o.below_normal_priority = false;
    o.pipe_stderr = false;
    o.env_set = {{"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}};
    auto r = platform::run_process(o, link_tools_limits().version_timeout);
    if (!r || r->timed_out || r->exit_code != 0) return std::nullopt;
    return std::move(r->out);
}

std::string program_stamp(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return {};
    return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ino);
}

}  // namespace

void set_link_tools_limits(LinkToolsLimits limits) {
    std::lock_guard lock(tools_limits_store().mu);
    tools_limits_store().value = limits;
}

LinkToolsLimits link_tools_limits() {
    std::lock_guard lock(tools_limits_store().mu);
    return tools_limits_store().value;
}

std::string link_release_base() {
    const char* v = std::getenv("CV_LINK_RELEASE_BASE");
    std::string base = v && *v ? v : "https://github.com";
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string ytdlp_release_url(std::string_view file) {
    return link_release_base() + "/yt-dlp/yt-dlp/releases/latest/download/" + std::string(file);
}

std::string deno_release_url() {
    return link_release_base() + "/denoland/deno/releases/latest/download/" +
           std::string(kDenoAsset);
}

fs::path ytdlp_exe_path() {
    return dir_path("ytdlp") / "yt-dlp";
}

fs::path deno_exe_path() {
    return dir_path("deno");
}

bool link_tools_ready() {
    return own_tools_ready(link_tools_limits()) || system_ytdlp_active();
}

std::optional<fs::path> system_ytdlp_path() {
    const char* v = std::getenv("CV_LINK_SYSTEM_YTDLP");
    const fs::path p = v ? fs::path(v) : fs::path("/usr/bin/yt-dlp");
    if (p.empty()) return std::nullopt;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(p.c_str(), X_OK) != 0)
        return std::nullopt;
    return p;
}

fs::path ytdlp_program() {
    if (system_ytdlp_active())
        if (auto p = system_ytdlp_path()) return *p;
    return ytdlp_exe_path();
}

LinkToolsStatus tools_status() {
    return status_store().get();
}

void emit_link_tools(const LinkToolsStatus& status) {
    if (!link_state_built()) return;
    emit_event("linkdl-tools", json::to_json(status));
}

std::optional<std::string> find_listed_sha256(std::string_view sums, std::string_view asset) {
    std::optional<std::string> found;
    for_each_line(sums, [&](std::string_view line) {
        if (found) return;
        std::vector<std::string> fields;
        std::u32string field;
        for (char32_t c : utf8_decode(line)) {
            if (is_unicode_space(c)) {
                if (!field.empty()) fields.push_back(utf8_encode(field));
                field.clear();
            } else {
                field.push_back(c);
            }
        }
        if (!field.empty()) fields.push_back(utf8_encode(field));
        if (fields.size() < 2) return;
        std::string_view name = fields[1];
        while (!name.empty() && name.front() == '*') name.remove_prefix(1);
        if (name == asset && fields[0].size() == 64) found = ascii_lower(fields[0]);
    });
    return found;
}

std::optional<std::string> find_sha256_run(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        if (!is_hex(text[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < text.size() && is_hex(text[j])) ++j;
        if (j - i == 64) return ascii_lower(text.substr(i, 64));
        i = j;
    }
    return std::nullopt;
}

Result<std::string> fetch_release_text(const std::string& url) {
    std::string text;
    Transfer t;
    t.text = &text;
    t.max_text = link_tools_limits().max_text_bytes;
    if (auto r = perform_get(url, t, link_tools_limits().text_timeout); !r) return fail(r.error());
    return utf8_lossy(text);
}

Result<std::string> download_file_sha256(const std::string& url, const fs::path& target,
                                         const ByteProgress& progress) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
        return fail("sha256: OpenSSL");
    BlockSink sink(digest.get());
    Transfer t;
    t.target = &target;
    t.sink = &sink;
    t.progress = &progress;
    t.max_file = link_tools_limits().max_archive_bytes;
    auto r = perform_get(url, t, link_tools_limits().request_timeout);
    int end_error = 0;
    if (r)
        end_error = sink.finish();
    else
        sink.abandon();
    // Nothing of a failed transfer stays on disk.
    auto failed = [&](std::string text) {
        remove_download(target);
        return fail(std::move(text));
    };
    if (!r) return failed(r.error());
    if (end_error != 0) return failed(platform::os_error_text(end_error));
    if (t.count < t.total) return failed("оборвалось");
    if (t.count == 0) {
        // An empty body: the file is still made, as for any other answer.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return failed(platform::os_error_text(errno));
        ::close(fd);
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(digest.get(), md, &len);
    return hex(md, len);
}

std::string read_tool_sha(const fs::path& folder) {
    auto text = read_file(folder / ".sha");
    if (!text || !is_valid_utf8(*text)) return {};
    return std::string(trim_space(*text));
}

Result<std::string> latest_ytdlp_sha() {
    auto sums = fetch_release_text(ytdlp_release_url("SHA2-256SUMS"));
    if (!sums) return fail(std::move(sums.error()));
    auto sha = find_listed_sha256(*sums, kYtdlpAsset);
    if (!sha) return fail("нет суммы yt-dlp");
    return *sha;
}

Status download_ytdlp(const std::string& expected, const std::function<void(double)>& fraction) {
    const fs::path staged = dir_path("ytdlp.new");
    std::error_code ec;
    if (read_tool_sha(staged) == expected && fs::exists(staged / "yt-dlp", ec)) return {};
    const fs::path zip = dir_path("ytdlp.zip.download");
    auto got = download_file_sha256(
        ytdlp_release_url(kYtdlpAsset), zip, [&](uint64_t so_far, uint64_t total) {
            if (fraction) fraction(total > 0 ? double(so_far) / double(total) : 0.0);
        });
    if (!got) {
        remove_quietly(zip);
        return fail(std::move(got.error()));
    }
    if (*got != expected) {
        remove_quietly(zip);
        return fail("sha256 yt-dlp не сошлась");
    }
    // A folder that could not be emptied might mix two builds: never stage into it.
    fs::remove_all(staged, ec);
    if (!ec) fs::create_directories(staged, ec);
    if (ec) {
        remove_quietly(zip);
        remove_quietly(staged);
        return fail(ec.message());
    }
    auto unpacked =
        modules::unpack_zip(zip,
                            [&](const fs::path& member, bool is_dir) -> std::optional<fs::path> {
                                // The Linux build names its program after the platform.
                                if (!is_dir && member == "yt-dlp_linux") return staged / "yt-dlp";
                                return staged / member;
                            },
                            {});
    remove_quietly(zip);
    if (!unpacked) {
        remove_quietly(staged);
        return fail(unpack_error_text(unpacked.error()));
    }
    const fs::path program = staged / "yt-dlp";
    if (!fs::is_regular_file(program, ec)) {
        remove_quietly(staged);
        return fail("в архиве нет yt-dlp");
    }
    // Checked against its published digest above, so it may run.
    fs::permissions(program, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
    if (auto w = write_file_atomic(staged / ".sha", expected); !w) return fail(w.error());
    return {};
}

Result<bool> swap_ytdlp_folder() {
    const fs::path staged = dir_path("ytdlp.new"), live = dir_path("ytdlp"),
                   old = dir_path("ytdlp.old");
    std::error_code ec;
    if (!fs::exists(staged / "yt-dlp", ec)) return false;
    if (read_tool_sha(staged).empty()) return false;
    std::unique_lock lock(ytdlp_tool_lock(), std::try_to_lock);
    if (!lock.owns_lock()) return false;
    remove_quietly(old);
    if (fs::exists(live, ec)) {
        fs::rename(live, old, ec);
        if (ec) return fail(ec.message());
    }
    fs::rename(staged, live, ec);
    if (ec) {
        std::error_code back;
        fs::rename(old, live, back);
        return fail(ec.message());
    }
    remove_quietly(old);
    for (auto stray : {"yt-dlp.exe", "yt-dlp", "yt-dlp.download"}) remove_quietly(dir_path(stray));
    {
        // A new build: its options are read again.
        auto& h = help_cache();
        std::lock_guard hl(h.mu);
        h.stamp.clear();
    }
    return true;
}

void ytdlp_version() {
    auto out = query_ytdlp("--version");
    if (!out) return;
    std::string version(trim_space(utf8_lossy(*out)));
    if (version.empty()) return;
    send_now(change_status([&](LinkToolsStatus& s) { s.ytdlp = version; }));
}

Status install_link_tools() {
    std::lock_guard install(install_mutex());
    if (link_tools_ready()) return {};
    if (own_tools_ready(link_tools_limits())) system_in_use() = false;
    send_now(change_status([](LinkToolsStatus& s) {
        s.installing = true;
        s.err.clear();
        s.pct = 0.0;
    }));
    const auto started = Clock::now();
    const auto l = link_tools_limits();
    auto result = [&]() -> Status {
        std::error_code ec;
        fs::create_directories(linkdl_dir(), ec);
        if (ec) return fail(ec.message());
        // The size counts too: a cut-off yt-dlp is installed again.
        if (!ytdlp_whole(l)) {
            std::lock_guard stage(stage_mutex());
            auto sha = latest_ytdlp_sha();
            if (!sha) return fail(std::move(sha.error()));
            if (auto d = download_ytdlp(*sha, [](double f) { report_pct(0.35 * f); }); !d) return d;
            auto swapped = swap_ytdlp_folder();
            if (!swapped) return fail(std::move(swapped.error()));
            if (!*swapped) return fail("yt-dlp занят");
        }
        if (!file_above(deno_exe_path(), l.deno_min_bytes)) {
            const std::string url = deno_release_url();
            auto sum_text = fetch_release_text(url + ".sha256sum");
            if (!sum_text) return fail(std::move(sum_text.error()));
            auto expected = find_sha256_run(*sum_text);
            if (!expected) return fail("нет суммы Deno");
            const fs::path zip = dir_path("deno.zip.download"), part = dir_path("deno.download");
            auto got = download_file_sha256(url, zip, [](uint64_t so_far, uint64_t total) {
                report_pct(total > 0 ? 0.35 + 0.63 * double(so_far) / double(total) : 0.35);
            });
            if (!got) return fail(std::move(got.error()));
            if (*got != *expected) {
                remove_quietly(zip);
                return fail("sha256 Deno не сошлась");
            }
            remove_quietly(part);
            auto unpacked = modules::unpack_zip(
                zip,
                [&](const fs::path& member, bool is_dir) -> std::optional<fs::path> {
                    if (is_dir || member != "deno") return std::nullopt;
                    return part;
                },
                {});
            remove_quietly(zip);
            if (!unpacked) {
                remove_quietly(part);
                return fail(unpack_error_text(unpacked.error()));
            }
            if (!fs::is_regular_file(part, ec)) {
                remove_quietly(part);
                return fail("в архиве нет deno");
            }
            fs::permissions(part,
                            fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                            fs::perm_options::add, ec);
            fs::rename(part, deno_exe_path(), ec);
            if (ec) {
                remove_quietly(part);
                return fail(ec.message());
            }
        }
        // Ready is said only of tools that pass the readiness test now.
        if (!link_tools_ready()) return fail("загрузчик неполный после установки");
        return {};
    }();
    if (result) {
        auto secs = std::chrono::duration<double>(Clock::now() - started).count();
        app_logf("linkdl: загрузчик поставлен за {:.0f} с", secs);
        stamp_ytdlp_check();
        system_in_use() = false;
        send_now(change_status([](LinkToolsStatus& s) {
            s.ready = true;
            s.installing = false;
            s.system = false;
            s.pct = 1.0;
            s.why.clear();
        }));
        ytdlp_version();
        return {};
    }
    app_log("linkdl: загрузчик не поставился — " + result.error());
    const std::string why = cut_chars(result.error(), 200);
    if (auto system = system_ytdlp_path(); system && !ytdlp_whole(l)) {
        // No way to the release host, but the system has a yt-dlp: that one,
        // kept current by the package manager, for the rest of this run.
        system_in_use() = true;
        app_log("linkdl: беру системный yt-dlp " + path_to_string(*system));
        send_now(change_status([&](LinkToolsStatus& s) {
            s.installing = false;
            s.ready = true;
            s.system = true;
            s.pct = 1.0;
            s.err.clear();
            s.why = why;
        }));
        ytdlp_version();
        return {};
    }
    send_now(change_status([&](LinkToolsStatus& s) {
        s.installing = false;
        s.ready = link_tools_ready();
        s.err = "no_tools";
        s.why = why;
    }));
    return result;
}

bool update_ytdlp(bool force) {
    // The system's yt-dlp is the package manager's to update.
    if (system_ytdlp_active()) return false;
    std::unique_lock update(update_mutex(), std::try_to_lock);
    if (!update.owns_lock()) return false;
    const bool due = last_check().with([&](std::optional<Clock::time_point>& at) {
        auto now = Clock::now();
        if (!force && at && now - *at < link_tools_limits().update_pause) return false;
        at = now;
        return true;
    });
    if (!due) return false;
    std::optional<std::string> error;
    bool swapped = false;
    auto sha = latest_ytdlp_sha();
    if (!sha) {
        error = sha.error();
    } else if (read_tool_sha(dir_path("ytdlp")) != *sha) {
        std::lock_guard stage(stage_mutex());
        if (auto d = download_ytdlp(*sha, {}); !d) {
            error = d.error();
        } else if (auto s = swap_ytdlp_folder(); !s) {
            error = s.error();
        } else {
            swapped = *s;
        }
    }
    stamp_ytdlp_check();
    std::error_code ec;
    std::string outcome = error     ? "не вышло: " + *error
                          : swapped ? "встал новый"
                          : fs::exists(dir_path("ytdlp.new"), ec)
                              ? "скачан, встанет, когда yt-dlp освободится"
                              : "уже свежий";
    app_log("linkdl: обновление yt-dlp — " + outcome);
    if (swapped) ytdlp_version();
    return swapped;
}

void apply_ytdlp_update() {
    std::error_code ec;
    if (!fs::exists(dir_path("ytdlp.new"), ec)) return;
    bool swapped = false;
    {
        // Never while an installation or a check is staging.
        std::unique_lock stage(stage_mutex(), std::try_to_lock);
        if (!stage.owns_lock()) return;
        auto s = swap_ytdlp_folder();
        swapped = s && *s;
    }
    if (!swapped) return;
    app_log("linkdl: обновление yt-dlp встало");
    ytdlp_version();
}

bool ytdlp_supports(std::string_view option) {
    const std::string stamp = program_stamp(ytdlp_program());
    if (stamp.empty()) return false;
    auto& h = help_cache();
    uint64_t readings = 0;
    std::function<void()> on_wait;
    {
        std::lock_guard lock(h.mu);
        if (h.stamp == stamp) return h.options.contains(option);
        readings = h.readings;
        on_wait = h.on_wait;
    }
    if (on_wait) on_wait();
    std::lock_guard reading(h.reading);
    {
        std::lock_guard lock(h.mu);
        if (h.stamp == stamp) return h.options.contains(option);
        // A reading of this very program ended while this call waited: its
        // failure stands for every caller that waited on it, so a broken or
        // hanging yt-dlp costs one child and one time-out, not one each.
        if (h.readings != readings && h.tried == stamp) return false;
    }
    std::set<std::string, std::less<>> options;
    if (auto help = query_ytdlp("--help")) {
        size_t i = 0;
        while ((i = help->find("--", i)) != std::string::npos) {
            size_t j = i + 2;
            while (j < help->size() &&
                   (std::isalnum(static_cast<unsigned char>((*help)[j])) || (*help)[j] == '-'))
                ++j;
            if (j > i + 2) options.emplace(help->substr(i, j - i));
            i = j;
        }
    }
    std::lock_guard lock(h.mu);
    ++h.readings;
    h.tried = stamp;
    // An unreadable help counts as knowing nothing new; it is asked again next time.
    if (options.empty()) return false;
    h.stamp = stamp;
    h.options = std::move(options);
    return h.options.contains(option);
}

platform::SpawnOptions ytdlp_common_args() {
    platform::SpawnOptions o;
    o.argv = {path_to_string(ytdlp_program())};
    if (ytdlp_supports("--js-runtimes")) {
        o.argv.push_back("--js-runtimes");
        o.argv.push_back("deno:" + path_to_string(deno_exe_path()));
    }
    for (auto a : {"--ignore-config", "--no-playlist", "--cache-dir"}) o.argv.emplace_back(a);
    o.argv.push_back(path_to_string(linkdl_dir() / "cache"));
    o.env_set = {{"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}};
    o.below_normal_priority = false;
    return o;
}

std::optional<LinkEngine> find_link_engine() {
    if (auto dev = modules::env_engine("CV_LINK_PY", "CV_LINK_SCRIPT", CV_LINK_DEV_SCRIPT)) {
        if (!dev->present) return std::nullopt;
        return LinkEngine{dev->python, {path_to_string(dev->script)}, false, true};
    }
    if (auto helper = modules::helper_with_script("footage", "linkmux.py"))
        return LinkEngine{*helper, {"linkmux"}};
    std::error_code ec;
    // The helper has no build for this system: the program's own engine.
    const fs::path python = "/usr/bin/python3";
    if (!fs::exists(python, ec)) return std::nullopt;
    // -S: the script needs nothing beyond the standard library, and the
    // site packages' start-up would cost more than a short join itself.
    return LinkEngine{
        python, {"-S", path_to_string(linkdl_dir() / "engine" / "linkmux.py")}, true, true};
}

bool is_stale_cache_entry(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    if (st.st_mtim.tv_sec > now) return false;
    return static_cast<uint64_t>(now - st.st_mtim.tv_sec) > link_tools_limits().stale_cache_secs;
}

LinkStateReply link_tools_status() {
    LinkStateReply reply;
    reply.tools = tools_status();
    reply.dir = link_download_dir();
    reply.items = link_items();
    reply.engine = find_link_engine().has_value();
    return reply;
}

void init_tools_status(bool ready) {
    change_status([&](LinkToolsStatus& s) {
        s.ready = ready;
        s.pct = ready ? 1.0 : 0.0;
    });
}

namespace {

// The entries directly inside `folder` (links not followed).
std::vector<std::pair<std::string, fs::path>> list_folder(const fs::path& folder) {
    std::vector<std::pair<std::string, fs::path>> out;
    platform::WalkOptions o;
    o.max_depth = 0;
    (void)platform::walk_tree(folder, o, [&](const platform::WalkEntry& e) {
        out.emplace_back(std::string(e.name), fs::path(e.path));
        return platform::Visit::skip_children;
    });
    return out;
}

bool is_probe_cache_name(std::string_view name) {
    if (name.size() != 21 || !name.ends_with(".json")) return false;
    for (char c : name.substr(0, 16))
        if (!is_hex(c)) return false;
    return true;
}

}  // namespace

void link_upkeep() {
    apply_ytdlp_update();
    if (link_tools_ready()) {
        // The options every yt-dlp command line asks about, read before the
        // first link is pasted rather than on its way.
        (void)ytdlp_supports("--js-runtimes");
        ytdlp_version();
    }
    std::set<std::string, std::less<>> keys;
    for (const auto& item : link_items()) keys.insert(item.key);
    const fs::path dir = linkdl_dir();
    // Probe results only: yt-dlp keeps its own cache in the same folder.
    for (const auto& [name, path] : list_folder(dir / "cache"))
        if (is_probe_cache_name(name) && is_stale_cache_entry(path)) remove_quietly(path);
    for (const auto& [name, path] : list_folder(dir / "sb"))
        if (is_stale_cache_entry(path)) remove_quietly(path);
    for (const auto& [name, path] : list_folder(dir / "thumbs")) {
        const size_t dot = name.rfind('.');
        const std::string_view stem = dot == std::string::npos || dot == 0
                                          ? std::string_view(name)
                                          : std::string_view(name).substr(0, dot);
        if (!keys.contains(stem) && is_stale_cache_entry(path)) remove_quietly(path);
    }
}

void set_help_wait_hook_for_tests(std::function<void()> hook) {
    auto& h = help_cache();
    std::lock_guard lock(h.mu);
    h.on_wait = std::move(hook);
}

void reset_tools_for_tests() {
    system_in_use() = false;
    change_status([](LinkToolsStatus& s) { s = {}; });
    emit_clock().set(std::nullopt);
    last_check().set(std::nullopt);
    auto& h = help_cache();
    std::lock_guard lock(h.mu);
    h.stamp.clear();
    h.options.clear();
    h.tried.clear();
    h.on_wait = {};
}

}  // namespace cv::linkdl
