#pragma once
// A private data root with the helper stand-in (testing/fake_helper) at the
// helper's location, a complete model set, a recorder of the AI events and
// the stand-in's request log. The program's own engine stays out of sight
// unless a test asks for it (use_own_engine). The destructor stops the search service and
// clears the process-wide flags, so tests never share a service.
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/test_fixtures.h"

namespace cv::aisearch::testing {

namespace fs = std::filesystem;

struct AiWorld {
    cv::testing::TempDir tmp;
    cv::testing::ScopedEnv env;
    fs::path data_root, helper_dir, models_dir, request_log, library;

    explicit AiWorld(bool with_helper = true, bool with_models = true);
    ~AiWorld();
    AiWorld(const AiWorld&) = delete;
    AiWorld& operator=(const AiWorld&) = delete;

    void install_helper();
    void install_models();
    // The program's own engine (onnx/aisearch_serve.mjs) instead of the
    // stand-in, with a small real model set of aisearch/testdata/clap_models.py
    // ("" or one of its variants).
    void use_own_engine();
    void make_models(const std::string& variant = "");
    // A sound made by ffmpeg from a lavfi source below the library folder.
    fs::path made_sound(const std::string& relative, const std::string& lavfi);
    // An audio file of `bytes` zero bytes below the library folder.
    fs::path sound(const std::string& relative, size_t bytes = 1000);

    // The request lines the stand-in received, in order (the ENV lines left out).
    std::vector<Json> requests() const;
    // The stand-in's ENV line of its latest start.
    Json service_env() const;
    // Every "ENV" line: one per start of the service.
    size_t service_starts() const;

    using Event = std::pair<std::string, Json>;
    std::vector<Event> events() const;
    mutable std::mutex mu;
    std::vector<Event> recorded;
};

// Holds the own engine's decoding where a test needs a run to be going: from
// its making, every ffmpeg the engine starts (found first on PATH) waits,
// before it reads its file, until the test lets decoding go. A run so held
// is mid-run however fast or slow the machine is.
class DecoderHold {
  public:
    explicit DecoderHold(const fs::path& dir);
    ~DecoderHold();  // lets go whatever still waits
    DecoderHold(const DecoderHold&) = delete;
    DecoderHold& operator=(const DecoderHold&) = delete;
    // Waits until a decoder is held (bounded only to turn a hang into a failure).
    bool wait_held() const;
    // From now on decoders start at once, those held among them.
    void release();
    // Whether `cmd` (a command line) is a held decoder.
    bool is_held_decoder(const std::string& cmd) const;

  private:
    fs::path dir_;
    cv::testing::ScopedEnv env_;
    int gate_ = -1;
};

// The Resolve busy-guard's reader, fed by the test.
struct FakeMachine {
    std::mutex mu;
    bool running = true;
    double process = 0, machine = 0;
    int lists = 0;
    // Adds one tick's worth: Resolve took `share` percent of 100 s.
    void advance(double share) {
        std::lock_guard lock(mu);
        machine += 100;
        process += share;
    }
};

}  // namespace cv::aisearch::testing
