#include "aisearch/test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "aisearch/busy.h"
#include "aisearch/search.h"
#include "aisearch/service.h"
#include "core/events.h"
#include "core/folders.h"
#include "platform/process.h"

namespace cv::aisearch::testing {

namespace {
fs::path source_dir() {
    const char* s = std::getenv("CV_SOURCE_DIR");
    return s ? fs::path(s) : fs::current_path();
}
}  // namespace

AiWorld::AiWorld(bool with_helper, bool with_models) {
    cv::testing::use_separate_user_folders(env, tmp.path());
    env.set("CV_API_BASE", "http://127.0.0.1:9");
    request_log = tmp / "requests.txt";
    env.set("CV_FAKE_AI_LOG", request_log.string());
    for (const char* k : {"CV_FAKE_AI_PID", "CV_FAKE_AI_DELAY", "CV_FAKE_AI_FAIL",
                          "CV_FAKE_AI_NO_OK", "CV_FAKE_AI_CRASH", "CV_FAKE_AI_BAD_LINES",
                          "CV_FAKE_AI_FILE_MS", "CV_FAKE_AI_HOLD", "CV_FAKE_AI_DEAF"})
        env.set(k, std::nullopt);
    data_root = studio_data_dir().value();
    helper_dir = data_root / "helper" / "lbhelper";
    models_dir = data_root / "models";
    library = tmp / "home" / "library";
    fs::create_directories(library);
    if (with_helper) install_helper();
    if (with_models) install_models();
    clear_qx_cache_for_tests();
    set_own_search_engine_for_tests(std::optional<fs::path>());
    set_event_sink([this](std::string_view name, const Json& payload, std::string_view) {
        if (!name.starts_with("sfx-ai-")) return;
        std::lock_guard lock(mu);
        recorded.emplace_back(std::string(name), payload);
    });
}

AiWorld::~AiWorld() {
    // A guard of an earlier run would otherwise act on the next test's flags.
    for (int i = 0; i < 1200 && running_busy_guards() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop_search_service();
    set_event_sink(nullptr);
    set_busy_probe_for_tests(std::nullopt);
    set_search_reader_end_hook(nullptr);
    set_own_search_engine_for_tests(std::nullopt);
    ai_busy() = false;
    ai_user_paused() = false;
    ai_busy_ignored() = false;
}

void AiWorld::install_helper() {
    fs::create_directories(helper_dir);
    for (const char* name : {"lbhelper", "aisearch_serve.py"})
        fs::copy_file(source_dir() / "testing" / "fake_helper" / name, helper_dir / name,
                      fs::copy_options::overwrite_existing);
}

void AiWorld::install_models() {
    fs::create_directories(models_dir / "clap_tok");
    for (const char* name : {"clap_audio_int8.onnx", "clap_text_int8.onnx", "clap.json",
                             "clap_mel.npy", "clap_labels.npz", "clap_tok/tokenizer.json"})
        cv::testing::write_text(models_dir / name, "x");
}

void AiWorld::use_own_engine() {
    std::error_code ec;
    fs::remove_all(helper_dir, ec);
    set_own_search_engine_for_tests(source_dir() / "onnx" / "aisearch_serve.mjs");
}

namespace {
// Runs a test tool to its end; its output is the failure text.
void run_tool(std::vector<std::string> argv) {
    platform::SpawnOptions o;
    o.argv = std::move(argv);
    auto run = platform::run_process(o, std::chrono::minutes(10));
    if (!run) throw std::runtime_error(run.error());
    if (run->exit_code != 0)
        throw std::runtime_error(o.argv[0] + " failed: " + run->out + run->err);
}
}  // namespace

void AiWorld::make_models(const std::string& variant) {
    std::error_code ec;
    fs::remove_all(models_dir, ec);
    std::vector<std::string> argv = {
        "/usr/bin/python3", (source_dir() / "aisearch" / "testdata" / "clap_models.py").string(),
        "make", models_dir.string()};
    if (!variant.empty()) argv.push_back(variant);
    run_tool(argv);
}

DecoderHold::DecoderHold(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_);
    if (::mkfifo((dir_ / "gate").c_str(), 0600) != 0)
        throw std::runtime_error("decoder hold: no named pipe");
    // Opening the gate for reading blocks until the test opens it for
    // writing; the real ffmpeg then runs under its own name.
    const fs::path tool = dir_ / "ffmpeg";
    cv::testing::write_text(tool,
                            "#!/bin/sh\nhold='" + dir_.string() + "'\n" + R"(: > "$hold/held.$$"
: < "$hold/gate"
PATH=${PATH#*:}
exec ffmpeg "$@"
)");
    fs::permissions(tool, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    env_.set("PATH", dir_.string() + ":" + (path ? path : "/usr/bin:/bin"));
}

DecoderHold::~DecoderHold() {
    release();
    if (gate_ >= 0) ::close(gate_);
}

bool DecoderHold::wait_held() const {
    for (int i = 0; i < 6000; ++i) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir_, ec))
            if (e.path().filename().string().starts_with("held.")) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void DecoderHold::release() {
    // A writer kept open: a held decoder goes on, and a later one opens
    // the gate without waiting.
    if (gate_ < 0) gate_ = ::open((dir_ / "gate").c_str(), O_RDWR | O_CLOEXEC);
}

bool DecoderHold::is_held_decoder(const std::string& cmd) const {
    return cmd.find((dir_ / "ffmpeg").string()) != std::string::npos;
}

fs::path AiWorld::made_sound(const std::string& relative, const std::string& lavfi) {
    fs::path p = library / relative;
    fs::create_directories(p.parent_path());
    run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", lavfi, p.string()});
    return p;
}

fs::path AiWorld::sound(const std::string& relative, size_t bytes) {
    fs::path p = library / relative;
    cv::testing::write_text(p, std::string(bytes, '\0'));
    return p;
}

std::vector<Json> AiWorld::requests() const {
    std::vector<Json> out;
    std::istringstream in(cv::testing::read_text(request_log));
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("ENV ")) continue;
        auto parsed = json::parse(line);
        out.push_back(parsed ? *parsed : Json(line));
    }
    return out;
}

Json AiWorld::service_env() const {
    std::istringstream in(cv::testing::read_text(request_log));
    std::string line;
    Json last;
    while (std::getline(in, line))
        if (line.starts_with("ENV ")) last = json::parse(line.substr(4)).value_or(Json());
    return last;
}

size_t AiWorld::service_starts() const {
    std::istringstream in(cv::testing::read_text(request_log));
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) n += line.starts_with("ENV ");
    return n;
}

std::vector<AiWorld::Event> AiWorld::events() const {
    std::lock_guard lock(mu);
    return recorded;
}

}  // namespace cv::aisearch::testing
