// The install road against the fake download host: manifest fetch, resume,
// checks, placement and archive swap, pause and cancel.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "core/folders.h"
#include "modules/deletion.h"
#include "modules/download.h"
#include "modules/extract.h"
#include "modules/gpu.h"
#include "modules/helper.h"
#include "modules/locations.h"
#include "modules/manifest.h"
#include "modules/musicgen.h"
#include "modules/musicgen_client.h"
#include "modules/placement.h"
#include "modules/state.h"
#include "modules/test_support.h"
#include "modules/worker.h"
#include "testing/fake_download_host/fake_download_host.h"

namespace cv::modules::test {
namespace {

using cv::testing::FakeFile;
using cv::testing::FakeHost;

const std::string kMods = "/studio/modules/";

std::string bytes_of(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 % 251);
    return s;
}

template <class F>
bool wait_until(F&& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

Json state() {
    return modules_state_snapshot();
}

Json row(const Json& s, std::string_view id) {
    for (const auto& r : s["mods"])
        if (r["id"] == id) return r;
    return nullptr;
}

// Waits until the download of `id` has taken its first bytes.
bool wait_until_loading(std::string_view id) {
    return wait_until([&] {
        Json r = row(state(), id);
        return r.is_object() && r["status"] == "load" && r["done"].get<uint64_t>() > 0;
    });
}

class InstallTest : public ModulesFixture {
  protected:
    FakeHost host;
    void SetUp() override {
        ModulesFixture::SetUp();
        setenv("CV_API_BASE", host.base().c_str(), 1);
        // A machine with a card the generation tiers can run on.
        set_gpu_tool_runner([](const std::vector<std::string>& args) -> std::optional<std::string> {
            for (const auto& a : args)
                if (a.find("memory.free") != std::string::npos) return "8000\n";
            return "NVIDIA GeForce RTX 4070, 12282\n";
        });
    }
    void serve(const std::string& rel, std::string bytes) {
        FakeFile f;
        f.bytes = std::move(bytes);
        host.put(kMods + rel, std::move(f));
    }
    void serve_manifest(const std::string& text) {
        host.put_text(kMods + std::string(kManifestName), text);
    }
    void run_worker() {
        ASSERT_TRUE(modules_install());
        wait_module_worker_idle();
    }
};

TEST_F(InstallTest, InstallsEngineSoundAndRhythmWithResumeAndArchiveSwap) {
    const std::string helper_zip =
        make_zip({{"helper/lbhelper/lbhelper", "#!/bin/sh\n", false, 0100755},
                  {"helper/_internal/subs/run.py", "print(1)\n"},
                  {"outside.txt", "x"},
                  {"helperx/y.txt", "y"},
                  {"helper/../escaped.txt", "z"},
                  {"../climb.txt", "w"}});
    const std::string clap = "{\"clap\":1}";
    const std::string big = bytes_of(300000, 3);
    const std::string mel = bytes_of(5000, 9);
    const std::string manifest =
        "v\t77\n" + item_line("engine", "helper", "helper.zip", helper_zip, "zip") +
        item_line("sound", "models/clap.json", "models/clap.json", clap) +
        item_line("sound", "models/clap_tok/vocab.json", "vocab.json", big) +
        item_line("rhythm", "models/beat_mel.npy", "beat_mel.npy", mel);
    serve_manifest(manifest);
    serve("helper.zip", helper_zip);
    serve("models/clap.json", clap);
    FakeFile cut;
    cut.bytes = big;
    cut.cut_after = 120000;
    cut.cut_times = 1;
    host.put(kMods + "vocab.json", cut);
    serve("beat_mel.npy", mel);
    write_text(data_root / "helper" / "old.txt", "previous version");

    run_worker();

    Json s = state();
    EXPECT_EQ(s["net"], "");
    EXPECT_EQ(s["ver"], "77");
    EXPECT_FALSE(s["running"].get<bool>());
    for (auto id : {"engine", "sound", "rhythm"}) {
        EXPECT_EQ(row(s, id)["status"], "ok") << id << " " << row(s, id).dump();
        EXPECT_EQ(row(s, id)["done"], row(s, id)["size"]) << id;
    }
    // The service's list names no generation files: nothing to offer.
    EXPECT_TRUE(row(s, "gen_fast").is_null());
    EXPECT_EQ(s["gen_off"], "no_list");

    // The helper swapped in; members outside its top folder are absent.
    struct stat st {};
    ASSERT_EQ(::stat((data_root / "helper/lbhelper/lbhelper").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_TRUE(fs::exists(data_root / "helper/_internal/subs/run.py"));
    EXPECT_FALSE(fs::exists(data_root / "helper/old.txt"));
    for (auto stray : {"outside.txt", "helperx", "escaped.txt", "climb.txt", "dl/escaped.txt",
                       "dl/x_helper", "dl/old_helper"})
        EXPECT_FALSE(fs::exists(data_root / stray)) << stray;
    EXPECT_FALSE(fs::exists(local / "climb.txt"));

    // The cut body resumed from where it stopped.
    auto vocab = host.requests_for(kMods + "vocab.json");
    ASSERT_EQ(vocab.size(), 2u);
    EXPECT_EQ(vocab[0].range, "");
    EXPECT_EQ(vocab[1].range, "bytes=120000-");
    EXPECT_EQ(sha256_of(read_text(data_root / "models/clap_tok/vocab.json")), sha256_of(big));

    EXPECT_EQ(read_text(data_root / "modules_list.txt"), manifest);
    EXPECT_EQ(read_text(data_root / "modules.txt"),
              "helper\t" + sha256_of(helper_zip) + "\nmodels/beat_mel.npy\t" + sha256_of(mel) +
                  "\nmodels/clap.json\t" + sha256_of(clap) + "\nmodels/clap_tok/vocab.json\t" +
                  sha256_of(big) + "\n");
    auto progress = events("modules-progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_FALSE(progress.back().payload["running"].get<bool>());
    EXPECT_EQ(row(progress.back().payload, "engine")["status"], "ok");
}

TEST_F(InstallTest, WrongDigestEndsShaAfterFourAttemptsAndStopsTheQueue) {
    const std::string good = "the real bytes";
    serve_manifest("v\t1\n" + item_line("sound", "models/clap.json", "clap.json", good) +
                   item_line("rhythm", "models/beat_mel.npy", "beat.npy", "beat"));
    serve("clap.json", "other bytes!!!");  // same length, other digest
    serve("beat.npy", "beat");
    run_worker();
    Json s = state();
    EXPECT_EQ(row(s, "sound")["status"], "err");
    EXPECT_EQ(row(s, "sound")["error"], "sha");
    EXPECT_EQ(host.requests_for(kMods + "clap.json").size(), 4u);
    EXPECT_NE(row(s, "rhythm")["status"], "ok");  // the queue stopped
    EXPECT_TRUE(host.requests_for(kMods + "beat.npy").empty());
    EXPECT_FALSE(fs::exists(module_part_path(
        data_root, {"sound", "models/clap.json", "", good.size(), sha256_of(good)})));
}

TEST_F(InstallTest, AnOnlineFailureStopsTheQueue) {
    serve_manifest("v\t1\n" + item_line("sound", "models/clap.json", "clap.json", "clap") +
                   item_line("rhythm", "models/beat_mel.npy", "beat.npy", "beat"));
    host.put_text(kMods + "clap.json", "busy", 503);
    serve("beat.npy", "beat");
    run_worker();
    Json s = state();
    EXPECT_EQ(row(s, "sound")["status"], "err");
    EXPECT_EQ(row(s, "sound")["error"], "server") << "the service answered, with an error";
    EXPECT_EQ(row(s, "rhythm")["status"], "need");
    EXPECT_TRUE(host.requests_for(kMods + "beat.npy").empty());
}

// An archive needs room for itself and for what it unpacks to: each of
// these fits the disk as a download but not once unpacked.
TEST_F(InstallTest, TheFreeSpaceCheckCountsTheUnpackingRoom) {
    struct Case {
        const char* mode;
        uint64_t divisor;  // declared size = free space / divisor
    };
    for (const Case c : {Case{"zip", 3}, Case{"x", 2}}) {
        const auto free = free_space_for_path(data_root);
        ASSERT_TRUE(free);
        const uint64_t size = *free / c.divisor;
        ASSERT_GT(*free, size + kDownloadSpareBytes) << c.mode;
        serve_manifest("v\t1\ni\tengine\thelper\tbig.zip\t" + std::to_string(size) + "\t" +
                       std::string(64, 'b') + "\t" + c.mode + "\n");
        run_worker();
        Json r = row(state(), "engine");
        EXPECT_EQ(r["status"], "err") << c.mode;
        EXPECT_EQ(r["error"], "space") << c.mode;
        EXPECT_GT(r["need"].get<uint64_t>(), 0u) << c.mode;
        EXPECT_TRUE(host.requests_for(kMods + "big.zip").empty()) << c.mode;
    }
}

TEST_F(InstallTest, ServerIgnoringRangesGetsTheWholeFileAgain) {
    const std::string body = bytes_of(80000, 5);
    serve_manifest("v\t1\n" + item_line("rhythm", "models/beat_mel.npy", "beat.npy", body));
    FakeFile f;
    f.bytes = body;
    f.ignore_ranges = true;
    host.put(kMods + "beat.npy", f);
    ModuleFileEntry e{"rhythm", "models/beat_mel.npy", "", body.size(), sha256_of(body)};
    // A stale partial whose bytes are wrong: only a full restart repairs it.
    write_text(module_part_path(data_root, e), std::string(30000, 'x'));
    run_worker();
    auto reqs = host.requests_for(kMods + "beat.npy");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].range, "bytes=30000-");
    EXPECT_EQ(row(state(), "rhythm")["status"], "ok");
    EXPECT_EQ(sha256_of(read_text(data_root / "models/beat_mel.npy")), sha256_of(body));
}

TEST_F(InstallTest, ZeroSizeEntryInstallsAndTheQueueGoesOn) {
    serve_manifest("v\t1\n" + item_line("sound", "models/empty.txt", "empty.txt", "") +
                   item_line("rhythm", "models/beat_mel.npy", "beat.npy", "beat"));
    serve("beat.npy", "beat");
    run_worker();
    Json s = state();
    EXPECT_EQ(row(s, "sound")["status"], "ok") << s.dump();
    EXPECT_EQ(row(s, "rhythm")["status"], "ok");
    EXPECT_TRUE(fs::is_regular_file(data_root / "models/empty.txt"));
}

// What an earlier run left in the partial file, and what the host sends.
struct PartialCase {
    const char* name;
    std::optional<std::string> partial;  // bytes in the partial file before the pass
    std::string served;                  // the host's body ("" = the right bytes)
    std::optional<size_t> stall_after;   // the first response stops sending here
    const char* status;
    const char* error;
    std::vector<std::string> ranges;  // Range header of every request, in order
};

const std::string kRight = bytes_of(100000, 11);

class PartialFiles : public InstallTest, public ::testing::WithParamInterface<PartialCase> {};

TEST_P(PartialFiles, ResumeRestartOrRefuse) {
    const auto& c = GetParam();
    serve_manifest("v\t1\n" + item_line("rhythm", "models/beat_mel.npy", "beat.npy", kRight));
    FakeFile f;
    f.bytes = c.served.empty() ? kRight : c.served;
    f.stall_after = c.stall_after;
    f.stall_times = c.stall_after ? 1 : 0;
    host.put(kMods + "beat.npy", f);
    ModuleFileEntry e{"rhythm", "models/beat_mel.npy", "", kRight.size(), sha256_of(kRight)};
    if (c.partial) write_text(module_part_path(data_root, e), *c.partial);

    run_worker();

    Json r = row(state(), "rhythm");
    EXPECT_EQ(r["status"], c.status) << r.dump();
    EXPECT_EQ(r["error"], c.error);
    std::vector<std::string> ranges;
    for (const auto& q : host.requests_for(kMods + "beat.npy")) ranges.push_back(q.range);
    EXPECT_EQ(ranges, c.ranges);
    if (std::string(c.status) == "ok") {
        EXPECT_EQ(sha256_of(read_text(data_root / "models/beat_mel.npy")), e.sha256);
        EXPECT_FALSE(fs::exists(module_part_path(data_root, e)));
    } else {
        // A body longer than the manifest says is never kept.
        EXPECT_FALSE(fs::exists(module_part_path(data_root, e)));
        EXPECT_FALSE(fs::exists(data_root / "models/beat_mel.npy"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PartialFiles,
    ::testing::Values(
        // Complete and right: verified from disk, no request at all.
        PartialCase{"complete_and_right", kRight, "", std::nullopt, "ok", "", {}},
        // Complete but wrong: dropped, then fetched whole.
        PartialCase{"complete_but_wrong",
                    std::string(kRight.size(), 'q'),
                    "",
                    std::nullopt,
                    "ok",
                    "",
                    {""}},
        // Longer than the entry: dropped before any request.
        PartialCase{"longer_than_the_entry", kRight + "tail", "", std::nullopt, "ok", "", {""}},
        // The host keeps sending past the size: every attempt ends "size".
        PartialCase{"body_longer_than_the_entry",
                    std::nullopt,
                    kRight + "more bytes",
                    std::nullopt,
                    "err",
                    "size",
                    {"", "", "", ""}},
        // The body stops flowing: the stall time-out ends the attempt and the
        // next one resumes where the bytes stopped.
        PartialCase{
            "stalled_body", std::nullopt, "", size_t{40000}, "ok", "", {"", "bytes=40000-"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Stoppers of the other subsystems' helper engines, recording each call
// and whether the replacement flag was up at that moment.
class HandOver : public InstallTest {
  protected:
    std::mutex mutex;
    std::vector<std::string> calls;
    void SetUp() override {
        InstallTest::SetUp();
        const std::pair<HelperEngine, const char*> engines[] = {
            {HelperEngine::ai_search, "ai"},
            {HelperEngine::previews, "previews"},
            {HelperEngine::project_jobs, "jobs"},
            {HelperEngine::subs_editors, "editors"},
            {HelperEngine::link_downloader, "link"}};
        for (auto [engine, name] : engines)
            set_helper_engine_stopper(engine, [this, name = std::string(name)] {
                std::lock_guard lock(mutex);
                calls.push_back(name + (helper_replacing().load() ? "+" : "-"));
                return name == "link";  // a helper-based link run was going
            });
    }
    void TearDown() override {
        for (auto e : {HelperEngine::ai_search, HelperEngine::previews, HelperEngine::project_jobs,
                       HelperEngine::subs_editors, HelperEngine::link_downloader})
            set_helper_engine_stopper(e, {});
        InstallTest::TearDown();
    }
    // Every status a module's row showed, in event order, repeats folded.
    std::vector<std::string> statuses(std::string_view id) {
        std::vector<std::string> out;
        for (const auto& e : events("modules-progress")) {
            Json r = row(e.payload, id);
            if (!r.is_object()) continue;
            std::string st = r["status"];
            if (out.empty() || out.back() != st) out.push_back(st);
        }
        return out;
    }
};

TEST_F(HandOver, HelperEnginesStopBeforeEachHelperFileAndTheFlagDropsAfter) {
    serve_manifest("v\t1\n" + item_line("sound", "models/clap.json", "clap.json", "clap") +
                   item_line("rhythm", "models/beat_mel.npy", "beat.npy", "beat"));
    serve("clap.json", "clap");
    serve("beat.npy", "beat");
    ::testing::internal::CaptureStdout();
    run_worker();
    const std::string log = ::testing::internal::GetCapturedStdout();

    const std::vector<std::string> once = {"ai+", "previews+", "jobs+", "editors+", "link+"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(calls, twice);
    EXPECT_FALSE(helper_replacing().load());
    size_t lines = 0;
    for (size_t at = 0;
         (at = log.find("linkdl: движок погашен — меняются модули", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 2u);
    EXPECT_EQ(statuses("sound"), (std::vector<std::string>{"wait", "load", "unpack", "ok"}));
    EXPECT_EQ(statuses("rhythm"), (std::vector<std::string>{"wait", "load", "unpack", "ok"}));
}

TEST_F(HandOver, GenerationFilesLeaveTheHelperEnginesAlone) {
    const std::string archive = make_zip({{"lib/a.py", "a"}});
    set_gen_list_override(
        "v\tgen-test\n" +
            item_line("gen_fast", "musicgen/py/python-embed.ok", "python.zip", archive, "x") +
            item_line("gen_fast", "musicgen/checkpoints/m/model.safetensors", "model.bin",
                      "weights"),
        host.base() + "/gen/");
    serve_manifest("v\t1\n" + item_line("subs", "subs/readme.txt", "readme.txt", "subs"));
    serve("readme.txt", "subs");
    FakeFile zip;
    zip.bytes = archive;
    host.put("/gen/python.zip", zip);
    FakeFile model;
    model.bytes = "weights";
    host.put("/gen/model.bin", model);
    write_text(want_marker(data_root, "gen_fast"), "1");
    // Only the subs file is a helper file.
    run_worker();
    EXPECT_EQ(calls, (std::vector<std::string>{"ai+", "previews+", "jobs+", "editors+", "link+"}));
    // The package shows "unpack" and goes back to "load" for the model file,
    // which is placed without one.
    EXPECT_EQ(statuses("gen_fast"),
              (std::vector<std::string>{"wait", "load", "unpack", "load", "ok"}));
    EXPECT_TRUE(fs::exists(data_root / "musicgen/py/lib/a.py"));
    EXPECT_EQ(read_text(data_root / "musicgen/checkpoints/m/model.safetensors"), "weights");
}

TEST_F(InstallTest, RightFilesOfTheOlderLayoutAreAdoptedWithoutADownload) {
    const fs::path product = *product_local_dir();
    ASSERT_NE(product, data_root);
    write_text(product / "models/clap.json", "clap");
    write_text(product / "models/beat_mel.npy", "BEAT");  // right size, other bytes
    serve_manifest("v\t1\n" + item_line("sound", "models/clap.json", "clap.json", "clap") +
                   item_line("rhythm", "models/beat_mel.npy", "beat.npy", "beat"));
    serve("clap.json", "clap");
    serve("beat.npy", "beat");
    run_worker();

    Json s = state();
    EXPECT_EQ(row(s, "sound")["status"], "ok");
    EXPECT_EQ(row(s, "rhythm")["status"], "ok");
    EXPECT_TRUE(host.requests_for(kMods + "clap.json").empty());
    EXPECT_EQ(host.requests_for(kMods + "beat.npy").size(), 1u);
    EXPECT_TRUE(fs::equivalent(product / "models/clap.json", data_root / "models/clap.json"));
    EXPECT_EQ(read_text(product / "models/beat_mel.npy"), "BEAT");  // the old file stays
    EXPECT_EQ(read_text(data_root / "models/beat_mel.npy"), "beat");
    EXPECT_NE(read_text(data_root / "modules.txt").find("models/clap.json\t" + sha256_of("clap")),
              std::string::npos);
}

TEST_F(InstallTest, OfflineTheOlderLayoutStillCompletesAModule) {
    const fs::path product = *product_local_dir();
    write_text(product / "models/clap.json", "clap");
    write_text(data_root / "modules_list.txt",
               "v\tsaved\n" + item_line("sound", "models/clap.json", "clap.json", "clap"));
    setenv("CV_API_BASE", "http://127.0.0.1:1", 1);  // nothing listens there
    set_manifest_fetch_tuning({2, 5});
    run_worker();
    Json s = state();
    EXPECT_EQ(s["net"], "offline");
    EXPECT_EQ(s["ver"], "saved");
    EXPECT_EQ(row(s, "sound")["status"], "ok");
    EXPECT_EQ(row(s, "engine")["status"], "err");
    EXPECT_EQ(row(s, "engine")["error"], "none");  // the saved list has no engine
}

TEST_F(InstallTest, TheOlderSoundCacheIsCopiedOnceAndKept) {
    const fs::path product = *product_local_dir();
    write_text(product / "cache/sfx/index.bin", "index");
    write_text(product / "cache/sfx/deep/part.bin", "part");
    write_text(product / "cache/tags.json", "{}");
    serve_manifest("v\t1\n" + item_line("sound", "models/clap.json", "clap.json", "clap"));
    serve("clap.json", "clap");
    const std::string moved = "modules: разбор звуков перенесён из старой папки";

    ::testing::internal::CaptureStdout();
    run_worker();
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(moved), std::string::npos);
    EXPECT_EQ(read_text(data_root / "cache/sfx/deep/part.bin"), "part");
    EXPECT_EQ(read_text(data_root / "cache/tags.json"), "{}");
    EXPECT_FALSE(fs::exists(data_root / "cache/sfx.part"));
    EXPECT_TRUE(fs::exists(product / "cache/sfx/index.bin"));

    write_text(data_root / "cache/sfx/index.bin", "newer");
    ::testing::internal::CaptureStdout();
    run_worker();
    log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find(moved), std::string::npos);
    EXPECT_EQ(read_text(data_root / "cache/sfx/index.bin"), "newer");
}

TEST_F(InstallTest, OneWorkerAtATimeAndAWantDuringAPassAddsAnother) {
    const std::string body = bytes_of(50000, 2);
    serve_manifest("v\t1\n" + item_line("rhythm", "models/beat_mel.npy", "beat.npy", body));
    FakeFile f;
    f.bytes = body;
    f.stall_after = 1000;
    f.stall_times = 1;
    host.put(kMods + "beat.npy", f);
    set_gen_list_override(
        "v\tgen-test\n" + item_line("gen_fast", "musicgen/checkpoints/m/a.bin", "a.bin", "a"),
        host.base() + "/gen/");
    FakeFile a;
    a.bytes = "a";
    host.put("/gen/a.bin", a);
    // The stall lasts until the test releases it.
    DownloadTuning slow = download_tuning();
    slow.stall_timeout_secs = 600;
    set_download_tuning(slow);

    ASSERT_TRUE(modules_install());
    ASSERT_TRUE(wait_until_loading("rhythm"));
    EXPECT_FALSE(modules_install());
    EXPECT_TRUE(state()["running"].get<bool>());
    ASSERT_TRUE(modules_want("gen_fast"));  // a worker runs: it makes one more pass
    host.release_stalls();
    wait_module_worker_idle();

    EXPECT_EQ(host.requests_for(kMods + std::string(kManifestName)).size(), 2u);
    EXPECT_EQ(row(state(), "rhythm")["status"], "ok");
    EXPECT_EQ(row(state(), "gen_fast")["status"], "ok");
    EXPECT_TRUE(modules_install());
    wait_module_worker_idle();
}

TEST_F(InstallTest, HelperServeCommandOnlyWithTheHelperProgram) {
    EXPECT_FALSE(helper_serve_command());
    write_text(data_root / "helper/lbhelper/lbhelper", "#!/bin/sh\n");
    auto cmd = helper_serve_command();
    ASSERT_TRUE(cmd);
    EXPECT_EQ(*cmd, (std::vector<std::string>{(data_root / "helper/lbhelper/lbhelper").string(),
                                              "serve"}));
    unsetenv("LOCALAPPDATA");
    EXPECT_FALSE(helper_serve_command());
}

TEST_F(InstallTest, NotEnoughSpaceShowsTheShortfallUntilTheModuleIsInstalled) {
    const std::string digest(64, 'a');
    serve_manifest("v\t1\ni\trhythm\tmodels/huge.onnx\thuge.onnx\t4000000000000000000\t" + digest +
                   "\t-\n");
    run_worker();
    Json r = row(state(), "rhythm");
    EXPECT_EQ(r["status"], "err");
    EXPECT_EQ(r["error"], "space");
    EXPECT_GT(r["need"].get<uint64_t>(), 3000000000000000000ull);
    EXPECT_TRUE(host.requests_for(kMods + "huge.onnx").empty());

    // The failure stays on screen through refreshes...
    r = row(modules_state_snapshot(), "rhythm");
    EXPECT_EQ(r["status"], "err");
    EXPECT_EQ(r["error"], "space");
    EXPECT_GT(r["need"].get<uint64_t>(), 0u);
    // ...until the module's files are in place (whole: the installed test
    // checks the size, so the list now declares the one byte written).
    write_text(data_root / "modules_list.txt",
               "v\t1\ni\trhythm\tmodels/huge.onnx\thuge.onnx\t1\t" + digest + "\t-\n");
    write_text(data_root / "models/huge.onnx", "x");
    write_text(data_root / "modules.txt", "models/huge.onnx\t" + digest + "\n");
    r = row(modules_state_snapshot(), "rhythm");
    EXPECT_EQ(r["status"], "ok");
    EXPECT_EQ(r["error"], "");
    EXPECT_EQ(r["need"], 0u);
}

// What a hostile host declares and sends; each must fail with nothing left
// in dl/ and nothing placed.
struct HostileCase {
    const char* name;
    std::string manifest_line;
    std::string served;
    const char* module;
    const char* error;
    size_t requests;
};

class HostileHost : public InstallTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileHost, FailsCleanlyWithNothingLeftBehind) {
    const auto& c = GetParam();
    serve_manifest("v\t1\n" + c.manifest_line);
    serve("f.bin", c.served);
    run_worker();
    Json r = row(state(), c.module);
    EXPECT_EQ(r["status"], "err") << r.dump();
    EXPECT_EQ(r["error"], c.error);
    EXPECT_EQ(host.requests_for(kMods + "f.bin").size(), c.requests);
    EXPECT_TRUE(fs::is_empty(data_root / "dl")) << fs::directory_iterator(data_root / "dl")->path();
    for (auto placed : {"helper", "models/beat_mel.npy"})
        EXPECT_FALSE(fs::exists(data_root / placed)) << placed;
}

const std::string kBomb = make_zip({{"helper/lbhelper/lbhelper", "#!/bin/sh\n"},
                                    {"helper/zeros.bin", std::string(32u << 20, '\0')}});

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileHost,
    ::testing::Values(
        // 3 x 2^64-1 would wrap round to a small number and pass the space check.
        HostileCase{"size_near_two_to_the_64",
                    "i\trhythm\tmodels/beat_mel.npy\tf.bin\t18446744073709551615\t" +
                        sha256_of("x") + "\tzip\n",
                    bytes_of(300000, 1), "rhythm", "space", 0},
        HostileCase{"archive_past_its_declared_size",
                    item_line("engine", "helper", "f.bin", "small", "zip"), bytes_of(300000, 2),
                    "engine", "size", 4},
        // The digest is right; what it unpacks to is not.
        HostileCase{"zip_bomb", item_line("engine", "helper", "f.bin", kBomb, "zip"), kBomb,
                    "engine", "sha", 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct OfflineCase {
    const char* name;
    int status;
    std::string body;
    const char* net;
    const char* error;
};

class OfflineManifest : public InstallTest, public ::testing::WithParamInterface<OfflineCase> {};

TEST_P(OfflineManifest, FallsBackToTheBuiltInListAndMarksEveryModule) {
    const auto& c = GetParam();
    if (c.status != 0) {
        host.put_text(kMods + std::string(kManifestName), c.body, c.status);
    } else {
        setenv("CV_API_BASE", "http://127.0.0.1:1", 1);  // nothing listens there
    }
    set_manifest_fetch_tuning({2, 5});
    run_worker();
    Json s = state();
    EXPECT_EQ(s["net"], c.net);
    EXPECT_EQ(s["ver"], "1121");
    for (auto id : {"engine", "sound", "rhythm"}) {
        EXPECT_EQ(row(s, id)["status"], "err") << id;
        EXPECT_EQ(row(s, id)["error"], c.error) << id;
    }
    EXPECT_FALSE(fs::exists(data_root / "modules_list.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OfflineManifest,
    ::testing::Values(OfflineCase{"missing", 404, "", "none", "none"},
                      OfflineCase{"page", 200, "  \n<html>oops</html>", "none", "none"},
                      // The service answered, with something that is no list.
                      OfflineCase{"garbage", 200, "v\t1\nnot an item\n", "offline", "bad_list"},
                      OfflineCase{"empty_object", 200, "{}", "offline", "bad_list"},
                      OfflineCase{"unreachable", 0, "", "offline", "net"},
                      // An error page is the service's answer: never "no connection".
                      OfflineCase{"error_page", 502, "<html>Bad Gateway</html>", "offline",
                                  "server"},
                      // A list that parses, padded past the size cap: never kept whole.
                      OfflineCase{"too_large", 200,
                                  "v\t9\n" + item_line("sound", "models/clap.json", "c", "c") +
                                      std::string(kMaxManifestBytes, '\n'),
                                  "offline", "net"}),
    [](const auto& info) { return std::string(info.param.name); });

class TierTest : public InstallTest {
  protected:
    void SetUp() override {
        InstallTest::SetUp();
        // The base modules are present so the worker goes straight to the tier.
        serve_manifest("v\t1\n" + item_line("subs", "subs/readme.txt", "readme.txt", "subs"));
        serve("readme.txt", "subs");
    }
    void tier_list(const std::string& lines) {
        set_gen_list_override("v\tgen-test\n" + lines, host.base() + "/gen/");
    }
    // The fast tier's model at /gen/model.bin, served slowly enough to act on
    // while it downloads; answers its entry.
    ModuleFileEntry serve_slow_model(const std::string& model) {
        FakeFile slow;
        slow.bytes = model;
        slow.throttle_chunk = 16384;
        slow.throttle_pause_ms = 10;
        host.put("/gen/model.bin", slow);
        return {"gen_fast", "musicgen/checkpoints/m/model.safetensors", "", model.size(),
                sha256_of(model)};
    }
};

TEST_F(TierTest, PauseDuringDownloadKeepsThePartialAndWantResumesIt) {
    const std::string model = bytes_of(3 << 20, 1);
    tier_list(
        item_line("gen_fast", "musicgen/checkpoints/m/model.safetensors", "model.bin", model));
    const ModuleFileEntry e = serve_slow_model(model);

    ASSERT_TRUE(modules_want("gen_fast"));
    ASSERT_TRUE(wait_until_loading("gen_fast"));
    ASSERT_TRUE(modules_pause("gen_fast"));
    wait_module_worker_idle();

    EXPECT_EQ(row(state(), "gen_fast")["status"], "pause");
    EXPECT_TRUE(fs::exists(pause_marker(data_root, "gen_fast")));
    const auto partial = fs::file_size(module_part_path(data_root, e));
    EXPECT_GT(partial, 0u);
    EXPECT_LT(partial, model.size());

    FakeFile fast;
    fast.bytes = model;
    host.put("/gen/model.bin", fast);
    ASSERT_TRUE(modules_want("gen_fast"));
    wait_module_worker_idle();
    EXPECT_EQ(row(state(), "gen_fast")["status"], "ok");
    auto reqs = host.requests_for("/gen/model.bin");
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_EQ(reqs.back().range, "bytes=" + std::to_string(partial) + "-");
    EXPECT_EQ(sha256_of(read_text(data_root / "musicgen/checkpoints/m/model.safetensors")),
              sha256_of(model));
}

TEST_F(TierTest, CancelDuringDownloadDropsThePartialAndTheMarkers) {
    const std::string model = bytes_of(3 << 20, 4);
    tier_list(
        item_line("gen_fast", "musicgen/checkpoints/m/model.safetensors", "model.bin", model) +
        item_line("gen_normal", "musicgen/checkpoints/n/model.safetensors", "n.bin", "n"));
    const ModuleFileEntry e = serve_slow_model(model);

    ASSERT_TRUE(modules_want("gen_normal"));
    ASSERT_TRUE(wait_until_loading("gen_fast"));
    ASSERT_TRUE(modules_cancel("gen_fast"));  // and the tier above it, which only waits
    wait_module_worker_idle();

    for (auto t : {"gen_fast", "gen_normal"}) {
        EXPECT_EQ(row(state(), t)["status"], "need") << t;
        EXPECT_FALSE(fs::exists(want_marker(data_root, t))) << t;
        EXPECT_FALSE(fs::exists(pause_marker(data_root, t))) << t;
    }
    EXPECT_FALSE(fs::exists(module_part_path(data_root, e)));
    EXPECT_FALSE(fs::exists(data_root / "musicgen/checkpoints/m"));
    EXPECT_TRUE(host.requests_for("/gen/n.bin").empty());
}

TEST_F(TierTest, CancelDuringUnpackingLeavesNothingAndIsNotOk) {
    std::vector<ZipMember> members;
    for (int i = 0; i < 6; ++i) members.push_back({"lib/file" + std::to_string(i) + ".py", "x"});
    const std::string archive = make_zip(members);
    tier_list(item_line("gen_fast", "musicgen/py/python-embed.ok", "python.zip", archive, "x"));
    FakeFile f;
    f.bytes = archive;
    host.put("/gen/python.zip", f);
    int seen = 0;
    set_unpack_member_hook([&] {
        if (++seen == 2) {
            EXPECT_TRUE(modules_cancel("gen_fast"));
        }
    });
    ModuleFileEntry e{"gen_fast", "musicgen/py/python-embed.ok", "", archive.size(),
                      sha256_of(archive)};

    ASSERT_TRUE(modules_want("gen_fast"));
    wait_module_worker_idle();

    EXPECT_GE(seen, 2);
    Json r = row(state(), "gen_fast");
    EXPECT_NE(r["status"], "ok");
    EXPECT_FALSE(fs::exists(data_root / "musicgen/py"));
    EXPECT_FALSE(fs::exists(module_part_path(data_root, e)));
    EXPECT_FALSE(fs::exists(want_marker(data_root, "gen_fast")));
}

// The last file is in place and nothing is left to stop at: a cancel
// landing now still wins over "ok".
TEST_F(TierTest, ACancelDuringTheLastFileLeavesNothingAndIsNotOk) {
    tier_list(item_line("gen_fast", "musicgen/checkpoints/m/a.safetensors", "a.bin", "aaaa") +
              item_line("gen_fast", "musicgen/checkpoints/m/b.safetensors", "b.bin", "bbbb"));
    host.put_text("/gen/a.bin", "aaaa");
    host.put_text("/gen/b.bin", "bbbb");
    const fs::path a = data_root / "musicgen/checkpoints/m/a.safetensors";
    const fs::path b = data_root / "musicgen/checkpoints/m/b.safetensors";
    int cancels = 0;
    set_file_placed_hook([&] {
        if (fs::exists(a) && fs::exists(b) && cancels++ == 0) {
            EXPECT_TRUE(modules_cancel("gen_fast"));
        }
    });
    struct Unhook {
        ~Unhook() { set_file_placed_hook(nullptr); }
    } unhook;

    ASSERT_TRUE(modules_want("gen_fast"));
    wait_module_worker_idle();

    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(row(state(), "gen_fast")["status"], "need");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_FALSE(fs::exists(want_marker(data_root, "gen_fast")));
}

TEST_F(TierTest, DeleteDuringUnpackingProceedsAndLeavesNothing) {
    std::vector<ZipMember> members;
    for (int i = 0; i < 6; ++i) members.push_back({"lib/file" + std::to_string(i) + ".py", "x"});
    const std::string archive = make_zip(members);
    tier_list(item_line("gen_fast", "musicgen/py/python-embed.ok", "python.zip", archive, "x"));
    FakeFile f;
    f.bytes = archive;
    host.put("/gen/python.zip", f);
    int seen = 0;
    Result<uint64_t> deleted = fail("not called");
    set_unpack_member_hook([&] {
        if (++seen == 2) {
            EXPECT_EQ(row_status("gen_fast"), "unpack");
            deleted = delete_generation_tiers("gen_fast");
        }
    });

    ASSERT_TRUE(modules_want("gen_fast"));
    wait_module_worker_idle();

    // Unpacking does not make the tier busy; the worker stops at the next member.
    EXPECT_TRUE(deleted) << deleted.error();
    EXPECT_LT(seen, 6);
    EXPECT_NE(row(state(), "gen_fast")["status"], "ok");
    EXPECT_FALSE(fs::exists(data_root / "musicgen/py"));
    EXPECT_FALSE(fs::exists(want_marker(data_root, "gen_fast")));
}

TEST_F(TierTest, QueueCommandsAcceptOnlyGenerationTiers) {
    for (auto id : {"engine", "sound", "subs", "", "GEN_FAST"}) {
        EXPECT_EQ(modules_want(id).error(), "id") << id;
        EXPECT_EQ(modules_pause(id).error(), "id") << id;
        EXPECT_EQ(modules_cancel(id).error(), "id") << id;
    }
}

// Only the service's list for this system offers a tier, and only where a card
// can run it; a tier asked for earlier is left alone where it cannot run.
TEST_F(InstallTest, ATierIsOfferedOnlyFromTheListAndWithACard) {
    serve_manifest("v\t1\n" + item_line("subs", "subs/readme.txt", "readme.txt", "subs"));
    serve("readme.txt", "subs");
    run_worker();
    EXPECT_EQ(state()["gen_off"], "no_list");
    EXPECT_EQ(modules_want("gen_fast").error(), "no_list");
    EXPECT_FALSE(fs::exists(want_marker(data_root, "gen_fast")));

    serve_manifest("v\t2\n" + item_line("subs", "subs/readme.txt", "readme.txt", "subs") +
                   item_line("gen_fast", "musicgen/checkpoints/m/a.bin", "a.bin", "a"));
    serve("a.bin", "a");
    reset_gpu_cache_for_test();
    set_gpu_tool_runner([](const std::vector<std::string>&) { return std::nullopt; });
    write_text(want_marker(data_root, "gen_fast"), "1");
    run_worker();
    Json s = state();
    EXPECT_EQ(s["gen_off"], "no_gpu");
    EXPECT_EQ(row(s, "gen_fast")["status"], "need");
    EXPECT_EQ(modules_want("gen_normal").error(), "no_gpu");
    EXPECT_TRUE(host.requests_for(kMods + "a.bin").empty());
    EXPECT_FALSE(fs::exists(data_root / "musicgen/checkpoints/m/a.bin"));
}

// modules_want runs on the command thread: it never runs the card's query tool
// (a hung driver holds it for its whole time-out). A card not asked about yet
// is the worker's to ask; without one the tier is left alone.
TEST_F(InstallTest, AWantLeavesTheCardQueryToTheWorker) {
    serve_manifest("v\t2\n" + item_line("subs", "subs/readme.txt", "readme.txt", "subs") +
                   item_line("gen_fast", "musicgen/checkpoints/m/a.bin", "a.bin", "a"));
    serve("readme.txt", "subs");
    serve("a.bin", "a");
    run_worker();  // the list the page's rows come from, without asking for a card
    reset_gpu_cache_for_test();
    const auto caller = std::this_thread::get_id();
    std::mutex m;
    std::vector<bool> on_caller;
    set_gpu_tool_runner([&](const std::vector<std::string>&) -> std::optional<std::string> {
        std::lock_guard lock(m);
        on_caller.push_back(std::this_thread::get_id() == caller);
        return std::nullopt;
    });
    ASSERT_TRUE(modules_want("gen_fast"));
    wait_module_worker_idle();
    {
        std::lock_guard lock(m);
        EXPECT_EQ(on_caller, std::vector<bool>{false});  // asked once, by the worker
    }
    Json s = state();
    EXPECT_EQ(s["gen_off"], "no_gpu");
    EXPECT_EQ(row(s, "gen_fast")["status"], "need");
    EXPECT_TRUE(host.requests_for(kMods + "a.bin").empty());
    // Now that the answer is known, a want is refused at once.
    EXPECT_EQ(modules_want("gen_fast").error(), "no_gpu");
}

// The members of a stand-in folder, as a package archive holds them.
std::vector<ZipMember> package_members(const std::string& name) {
    std::vector<ZipMember> out;
    const fs::path dir = source_dir() / "testing/gen_standins" / name;
    for (const auto& f : fs::recursive_directory_iterator(dir))
        if (f.is_regular_file() && f.path().extension() != ".pyc")
            out.push_back({name + "/" + fs::relative(f.path(), dir).string(), read_text(f.path())});
    return out;
}

// From the service's list to a generated track: the tier's packages and code
// unpack where the service looks, and the system's Python runs the carried
// service with them.
TEST_F(InstallTest, ATierFromTheListInstallsAndThenGenerates) {
    auto torch = package_members("torch");
    torch.push_back({"torch_standin-1.0.dist-info/METADATA", "Name: torch\nVersion: 1.0\n"});
    const std::string wheel = make_zip(torch);
    const std::string code = make_zip(package_members("acestep"));
    std::string list =
        "v\t3\n" +
        item_line("gen_fast", "musicgen/py/site-packages/torch_standin-1.0-py3-none-any.whl.ok",
                  "torch.whl", wheel, "x") +
        item_line("gen_fast", "musicgen/ace/acestep-standin.zip.ok", "ace.zip", code, "x");
    serve("torch.whl", wheel);
    serve("ace.zip", code);
    for (std::string m : {"acestep-v15-turbo", "vae", "Qwen3-Embedding-0.6B"}) {
        list += item_line("gen_fast", "musicgen/checkpoints/" + m + "/model.safetensors",
                          m + ".bin", "w");
        serve(m + ".bin", "w");
    }
    serve_manifest(list);
    setenv("CV_FAKE_CUDA_TOTAL_GIB", "4", 1);
    run_worker();  // the list the page's rows come from
    EXPECT_EQ(row(state(), "gen_fast")["status"], "need");
    EXPECT_FALSE(musicgen_available());

    ASSERT_TRUE(modules_want("gen_fast"));
    wait_module_worker_idle();
    Json s = state();
    EXPECT_EQ(s["gen_off"], "");
    EXPECT_EQ(row(s, "gen_fast")["status"], "ok") << row(s, "gen_fast").dump();
    const fs::path gen = data_root / "musicgen";
    EXPECT_TRUE(fs::exists(gen / "py/site-packages/torch/__init__.py"));
    EXPECT_TRUE(fs::is_directory(gen / "ace/acestep"));
    ASSERT_TRUE(musicgen_available());

    auto probe = musicgen_probe();
    ASSERT_TRUE(probe) << probe.error() << read_text(data_root / "musicgen.log");
    EXPECT_EQ((*probe)["tier"], "fast");
    EXPECT_EQ(read_text(gen / "cvgen_serve.py"), std::string(musicgen_script()));
    GenerateArgs args;
    args.caption = "ambient";
    args.duration = 10;
    args.quality = "fast";
    args.name = "Linux";
    auto made = musicgen_generate(args);
    ASSERT_TRUE(made) << made.error() << read_text(data_root / "musicgen.log");
    EXPECT_TRUE(fs::is_regular_file((*made)["path"].get<std::string>()));
    stop_musicgen_service();
}

}  // namespace
}  // namespace cv::modules::test
