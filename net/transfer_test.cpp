// The transfer layer against a local download host with faults.
#include "net/transfer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>

#include "core/test_fixtures.h"
#include "testing/fake_download_host/fake_download_host.h"

namespace cv::net {
namespace {

namespace fs = std::filesystem;
using cv::testing::FakeFile;
using cv::testing::FakeHost;

std::string sha256_hex(std::string_view bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    return hex_of(md, len);
}

std::string wav_bytes(size_t n) {
    using namespace std::string_view_literals;
    std::string b(std::string_view("RIFF\x24\x00\x00\x00WAVEfmt "sv));
    b.resize(n, 'a');
    for (size_t i = 16; i < n; ++i) b[i] = static_cast<char>('a' + i % 23);
    return b;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Every name in `dir`, so a test sees a temporary file left behind.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class Transfer : public ::testing::Test {
  protected:
    FakeHost host_;
    cv::testing::TempDir tmp_;
    fs::path dir_ = tmp_.path();
    fs::path target_ = dir_ / "take.wav";

    Request get(const std::string& path) {
        Request r;
        r.url = host_.base() + path;
        r.redirects = Redirects::follow;
        r.protocols = "http,https";
        return r;
    }
    void TearDown() override { host_.release_stalls(); }
};

TEST_F(Transfer, DownloadsKeepOnlyAWholeCheckedBodyAndLeaveNothingBehindOnAFailure) {
    const std::string body = wav_bytes(300000);
    const size_t half = body.size() / 2;
    struct Case {
        const char* what;
        FakeFile file;
        std::string part;  // a ".part" left by an earlier call
        std::optional<Fault> fault;
        long status = 0;
        int requests = 1;
        bool ranged_last = false;  // the last request asked for a range
        FileRule rule{};
    };
    auto file = [&](auto change) {
        FakeFile f;
        f.bytes = body;
        change(f);
        return f;
    };
    auto same = [](FakeFile&) {};
    std::vector<Case> cases = {
        {"200", file(same), "", std::nullopt, 200},
        {"206 continues a part", file(same), body.substr(0, half), std::nullopt, 206, 1, true},
        {"3xx followed", file([](FakeFile& f) { f.redirect_to = "/f/plain"; }), "", std::nullopt,
         200, 2},
        {"404", file([](FakeFile& f) { f.status = 404; }), "", Fault::status, 404},
        {"503", file([](FakeFile& f) { f.status = 503; }), "", Fault::status, 503},
        {"redirect loop", file([](FakeFile& f) { f.redirect_to = "/f/case"; }), "",
         Fault::redirects, 302, 11},
        {"cut and resumed", file([&](FakeFile& f) {
             f.cut_after = half;
             f.cut_times = 1;
         }),
         "", std::nullopt, 206, 2, true},
        {"cut with no resumption left", file([&](FakeFile& f) {
             f.cut_after = half;
             f.cut_times = 1;
         }),
         "", Fault::cut, 200},
        {"range ignored: starts over", file([](FakeFile& f) { f.ignore_ranges = true; }),
         body.substr(0, half), std::nullopt, 200, 1, true},
        {"another range answered", file([](FakeFile& f) { f.range_shift = 7; }),
         body.substr(0, half), Fault::range, 206, 1, true},
        {"a part longer than the cap starts over", file(same), body + "tail", std::nullopt, 200},
        {"endless body past the cap", file([](FakeFile& f) { f.endless = true; }), "",
         Fault::too_large, 200},
        {"declared past the cap", file(same), "", Fault::too_large, 200},
        {"wrong digest", file(same), "", Fault::sum, 200},
        {"announced digest differs",
         file([](FakeFile& f) { f.headers = {"Repr-Digest: sha-256=:AAAA:"}; }), "", Fault::sum,
         200},
        {"wrong kind", file([](FakeFile& f) { f.bytes = "{}"; }), "", Fault::kind, 200},
        {"an error page with a 200", file([](FakeFile& f) { f.bytes = "<html>gone</html>"; }), "",
         Fault::kind, 200},
        {"shorter than expected", file([](FakeFile& f) { f.bytes.resize(1000); }), "",
         Fault::length, 200},
        {"empty", file([](FakeFile& f) { f.bytes.clear(); }), "", Fault::empty, 200},
    };
    cases[0].rule.sha256 = sha256_hex(body);
    cases[1].rule.resume = true;
    cases[6].rule.resume = true;
    cases[6].rule.attempts = 3;
    cases[8].rule.resume = true;
    cases[9].rule.resume = true;
    cases[10].rule.resume = true;
    cases[10].rule.max_bytes = body.size();
    cases[11].rule.max_bytes = 1 << 20;
    cases[11].rule.kinds = Kind::any;
    cases[12].rule.max_bytes = body.size() - 1;
    cases[13].rule.sha256 = std::string(64, '0');
    cases[14].rule.announced_digest = true;
    cases[17].rule.size = body.size();
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.what != std::string("endless body past the cap")) c.rule.kinds = kAudio;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        spit(target_, "what stood here");
        if (!c.part.empty()) spit(dir_ / "take.wav.part", c.part);
        host_.put("/f/case", c.file);
        host_.put("/f/plain", file(same));
        const size_t before = host_.requests().size();
        c.rule.target = target_;
        c.rule.want_sha256 = true;
        auto got = download(get("/f/case"), c.rule);
        auto requests = host_.requests();
        EXPECT_EQ(requests.size() - before, static_cast<size_t>(c.requests));
        EXPECT_EQ(!requests.empty() && !requests.back().range.empty(), c.ranged_last);
        if (!c.fault) {
            ASSERT_TRUE(got) << fault_name(got.error().fault) << ": " << got.error().detail;
            EXPECT_EQ(got->head.status, c.status);
            EXPECT_EQ(got->size, body.size());
            EXPECT_EQ(got->sha256, sha256_hex(body));
            EXPECT_EQ(slurp(target_), body);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(fault_name(got.error().fault), std::string(fault_name(*c.fault)))
                << got.error().detail;
            EXPECT_EQ(got.error().status, c.status);
            EXPECT_EQ(slurp(target_), "what stood here");
        }
        EXPECT_EQ(names_in(dir_), std::vector<std::string>{"take.wav"});
    }
}

TEST_F(Transfer, ACutKeptForTheNextCallIsResumedThere) {
    const std::string body = wav_bytes(200000);
    FakeFile f;
    f.bytes = body;
    f.cut_after = 50000;
    f.cut_times = 1;
    host_.put("/f/x", f);
    FileRule rule;
    rule.target = target_;
    rule.resume = true;
    rule.keep_part = true;
    rule.kinds = Kind::wav;
    auto first = download(get("/f/x"), rule);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().fault, Fault::cut);
    EXPECT_EQ(fs::file_size(dir_ / "take.wav.part"), 50000u);
    auto second = download(get("/f/x"), rule);
    ASSERT_TRUE(second) << second.error().detail;
    EXPECT_TRUE(second->resumed);
    EXPECT_EQ(host_.requests().back().range, "bytes=50000-");
    EXPECT_EQ(slurp(target_), body);
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"take.wav"});
}

// A stalled host, a full disk and a cancel stop the transfer; the partial
// file goes and what stood at the target stays.
TEST_F(Transfer, StallFullDiskAndCancelEndTheTransferCleanly) {
    const std::string body = wav_bytes(4 << 20);
    FakeFile stalls;
    stalls.bytes = body;
    stalls.stall_after = 100000;
    stalls.stall_times = 1;
    host_.put("/f/stall", stalls);
    FakeFile whole;
    whole.bytes = body;
    host_.put("/f/whole", whole);
    spit(target_, "kept");
    FileRule rule;
    rule.target = target_;
    rule.kinds = Kind::wav;

    Request stall = get("/f/stall");
    stall.stall_bytes = 1000;
    stall.stall_time = std::chrono::seconds(1);
    auto stalled = download(stall, rule);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().fault, Fault::stalled) << stalled.error().detail;
    host_.release_stalls();

    {
        struct rlimit old {};
        ::getrlimit(RLIMIT_FSIZE, &old);
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        small.rlim_cur = 256 << 10;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        auto full = download(get("/f/whole"), rule);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_handler);
        ASSERT_FALSE(full);
        EXPECT_EQ(full.error().fault, Fault::space) << full.error().detail;
    }

    std::atomic<bool> stop{false};
    Request cancel = get("/f/whole");
    cancel.cancel = &stop;
    cancel.progress = [&](uint64_t done, uint64_t) {
        if (done > 0) stop = true;
    };
    auto cancelled = download(cancel, rule);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().fault, Fault::cancelled);

    EXPECT_EQ(slurp(target_), "kept");
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"take.wav"});
}

// Something other than a regular file at the ".part" name is neither
// written through nor removed.
TEST_F(Transfer, AForeignPartIsLeftAlone) {
    host_.put_text("/f/x", wav_bytes(1000));
    fs::create_directory(dir_ / "take.wav.part");
    fs::create_symlink(dir_ / "elsewhere", dir_ / "other.wav.part");
    for (const char* name : {"take.wav", "other.wav"}) {
        SCOPED_TRACE(name);
        FileRule rule;
        rule.target = dir_ / name;
        rule.resume = true;
        auto got = download(get("/f/x"), rule);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().fault, Fault::disk);
    }
    EXPECT_TRUE(fs::is_directory(dir_ / "take.wav.part"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "other.wav.part"));
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
}

TEST_F(Transfer, RepliesIntoMemoryKeepTheirCapAndStatus) {
    FakeFile endless;
    endless.bytes = std::string(65536, 'x');
    endless.endless = true;
    host_.put("/m/endless", endless);
    host_.put_text("/m/small", "hello");
    host_.put_text("/m/missing", "a long error page", 404);
    FakeFile moved;
    moved.redirect_to = "/m/small";
    host_.put("/m/moved", moved);

    auto small = fetch(get("/m/small"));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->status, 200);
    EXPECT_EQ(small->body, "hello");
    EXPECT_EQ(small->length, 5u);

    auto big = fetch(get("/m/endless"), MemoryRule{1 << 20});
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().fault, Fault::too_large);

    auto missing = fetch(get("/m/missing"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "a long error page");
    auto skipped = fetch(get("/m/missing"), MemoryRule{1 << 20, true});
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->status, 404);
    EXPECT_EQ(skipped->body, "");

    Request no_follow = get("/m/moved");
    no_follow.redirects = Redirects::none;
    auto moved_reply = fetch(no_follow);
    ASSERT_TRUE(moved_reply);
    EXPECT_EQ(moved_reply->status, 302);
    EXPECT_EQ(moved_reply->header("location"), "/m/small");
    auto followed = fetch(get("/m/moved"));
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->body, "hello");

    Request posted = get("/m/small");
    posted.body = "{\"a\":1}";
    posted.content_type = "application/json";
    posted.headers = {"X-Test: yes"};
    ASSERT_TRUE(fetch(posted));
    auto logged = host_.requests().back();
    EXPECT_EQ(logged.method, "POST");
    bool saw_type = false, saw_extra = false;
    for (const auto& [name, value] : logged.headers) {
        saw_type |= name == "Content-Type" && value == "application/json";
        saw_extra |= name == "X-Test" && value == "yes";
    }
    EXPECT_TRUE(saw_type);
    EXPECT_TRUE(saw_extra);

    Request refused;
    refused.url = "http://127.0.0.1:1/none";
    auto none = fetch(refused);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().fault, Fault::net);
}

TEST(Kinds, FirstBytesTellTheKind) {
    using namespace std::string_view_literals;
    const std::pair<std::string_view, Kind> cases[] = {
        {"RIFF\x10\0\0\0WAVEfmt "sv, Kind::wav},
        {"ID3\x04\0"sv, Kind::mp3},
        {"\xFF\xFB\x90\x64"sv, Kind::mp3},
        {"\xFF\xF1\x50\x80"sv, Kind::aac},
        {"OggS\0\x02"sv, Kind::ogg},
        {"fLaC\0\0\0\x22"sv, Kind::flac},
        {"\x1A\x45\xDF\xA3\x9F"sv, Kind::matroska},
        {"\0\0\0\x20"
         "ftypisom"sv,
         Kind::mp4},
        {"PK\x03\x04\x14\0"sv, Kind::zip},
        {"\xFD"
         "7zXZ\0\0"sv,
         Kind::xz},
        {"\x89PNG\r\n\x1A\n"sv, Kind::png},
        {"\xFF\xD8\xFF\xE0"sv, Kind::jpeg},
        {"\0\x01\0\0\0\x10"sv, Kind::font},
        {"OTTO\0\x0B"sv, Kind::font},
        {"wOF2\0\x01"sv, Kind::font},
        {"\x08\x07\x12\x07pytorch"sv, Kind::onnx},
        {"{}"sv, Kind::any},
        {"<!DOCTYPE html>"sv, Kind::any},
        {""sv, Kind::any},
    };
    for (const auto& [head, kind] : cases) {
        SCOPED_TRACE(std::string(head));
        EXPECT_EQ(kind_of(head), kind);
    }
    EXPECT_TRUE(is_kind("{}", Kind::any));
    EXPECT_FALSE(is_kind("{}", kAudio));
    EXPECT_TRUE(is_kind("OggS", kAudio));
    EXPECT_FALSE(is_kind("OggS", Kind::zip | Kind::xz));
}

}  // namespace
}  // namespace cv::net
