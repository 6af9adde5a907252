// The program's own cut-out engine, for systems the helper program has no
// build for. It speaks the helper engine's command lines and lines:
//   <picture> <job folder> --model <model>       cut.png and mask.png
//   --upscale <input> <output> --model <model>   a 2x enlargement by the model
// and prints "P <fraction>", then "OK <fields>" or "ERR <code> <text>".
// A model file named *.onnx is the learned matting model: the mask comes
// from it, run by the ONNX engine (onnx/cutout_mask.mjs under Node). Any
// other model file is required like the helper's, but its bytes are not
// read: the mask is modelled from the picture's border. The upscale model
// is always run (onnx/cutout_upscale.mjs): it enlarges the colour, and the
// alpha, which such models do not take, is enlarged by Lanczos beside it.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "cutout/engine/mask.h"
#include "platform/line_child.h"
#include "platform/onnx_engine.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using cv::cutout::engine::cut_mask;

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string vips_message() {
    std::string text = vips_error_buffer();
    vips_error_clear();
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

int fail(const std::string& code, const std::string& text) {
    say("ERR " + code + (text.empty() ? "" : " " + text));
    return 1;
}

// Owns one VipsImage reference.
struct Image {
    VipsImage* p = nullptr;
    Image() = default;
    explicit Image(VipsImage* image) : p(image) {}
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image() {
        if (p) g_object_unref(p);
    }
    void reset(VipsImage* image) {
        if (p) g_object_unref(p);
        p = image;
    }
};

// The picture as 8-bit sRGB with alpha, whatever it was stored as.
bool load_rgba(const std::string& path, Image& out) {
    Image in(vips_image_new_from_file(path.c_str(), nullptr));
    if (!in.p) return false;
    VipsImage* step = nullptr;
    // A phone's picture stands upright only after its EXIF turn.
    if (vips_autorot(in.p, &step, nullptr)) return false;
    in.reset(step);
    if (vips_colourspace(in.p, &step, VIPS_INTERPRETATION_sRGB, nullptr)) return false;
    in.reset(step);
    if (in.p->BandFmt != VIPS_FORMAT_UCHAR) {
        if (vips_cast_uchar(in.p, &step, nullptr)) return false;
        in.reset(step);
    }
    if (in.p->Bands == 3) {
        if (vips_bandjoin_const1(in.p, &step, 255.0, nullptr)) return false;
        in.reset(step);
    } else if (in.p->Bands > 4) {
        if (vips_extract_band(in.p, &step, 0, "n", 4, nullptr)) return false;
        in.reset(step);
    }
    if (in.p->Bands != 4) return false;
    out.reset(in.p);
    in.p = nullptr;
    return true;
}

bool save_png(VipsImage* image, const fs::path& path) {
    // Speed over the last per cent of size: these are work files.
    return vips_pngsave(image, path.c_str(), "compression", 2, "filter",
                        VIPS_FOREIGN_PNG_FILTER_NONE, nullptr) == 0;
}

// Removes the exchange file however the run ends.
struct WorkFile {
    fs::path path;
    ~WorkFile() {
        std::error_code ec;
        fs::remove(path, ec);
    }
};

// The picture, once read, and the model's input size, once its session has
// said it: together they make the ONNX engine's standard input, the
// picture sampled to that size (model_input), float32 a value.
class PictureHandoff {
  public:
    PictureHandoff() : wake_(::eventfd(0, EFD_CLOEXEC)) {}
    ~PictureHandoff() {
        if (wake_ >= 0) ::close(wake_);
    }
    PictureHandoff(const PictureHandoff&) = delete;
    PictureHandoff& operator=(const PictureHandoff&) = delete;

    // The picture (none when it could not be read); only the first counts.
    void give(const uint8_t* rgba, int w, int h) {
        std::lock_guard lock(mutex_);
        if (given_) return;
        rgba_ = rgba, w_ = w, h_ = h, given_ = true;
        ready_.notify_all();
    }
    // The model's input size, from the ONNX engine's "IN" line.
    void want(int tw, int th) {
        {
            std::lock_guard lock(mutex_);
            tw_ = tw, th_ = th;
        }
        const uint64_t one = 1;
        if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
    }
    // Once the size is known: the sampled picture to `fd`, nothing when
    // there is no picture. Returns at once when the ONNX engine goes away
    // before it has said its size.
    void write_to(int fd) {
        if (!wait_for_size(fd)) return;
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return given_; });
        if (!rgba_) return;
        std::vector<float> input;
        try {
            input = cv::cutout::engine::model_input(rgba_, w_, h_, tw_, th_);
        } catch (const std::bad_alloc&) {
            // Nothing goes: the ONNX engine's "no picture" is answered as this.
            short_of_memory_ = true;
            return;
        }
        lock.unlock();
        // A wide pipe takes the input in few turns of the reader.
        (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
        (void)cv::platform::write_to_pipe(
            fd, std::string_view(reinterpret_cast<const char*>(input.data()),
                                 input.size() * sizeof(float)));
    }

    // The sampled picture did not fit in memory.
    bool short_of_memory() const { return short_of_memory_; }

  private:
    // The write end shows an error once the reader has gone.
    bool wait_for_size(int fd) {
        if (wake_ < 0) return false;
        pollfd fds[2] = {{wake_, POLLIN, 0}, {fd, 0, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (fds[0].revents & POLLIN) return true;
            if (fds[1].revents) return false;
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    const uint8_t* rgba_ = nullptr;
    int w_ = 0, h_ = 0, tw_ = 0, th_ = 0;
    bool given_ = false;
    int wake_ = -1;
    std::atomic<bool> short_of_memory_{false};
};

// The learned model's answer: the subject's likelihood (0 to 1) at the
// model's own size, given as soon as the ONNX engine has said it, while
// Node is still ending.
struct LearnedMask {
    std::vector<float> prob;
    int w = 0, h = 0;
    std::string error;  // the whole ERR line when it failed
};

class LearnedAnswer {
  public:
    void give(LearnedMask answer) {
        std::lock_guard lock(mutex_);
        if (given_) return;
        answer_ = std::move(answer);
        given_ = true;
        ready_.notify_all();
    }
    LearnedMask take() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return given_; });
        return std::move(answer_);
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    LearnedMask answer_;
    bool given_ = false;
};

LearnedMask failed(std::string line) {
    LearnedMask out;
    out.error = std::move(line);
    return out;
}

// The largest side of a model's input or answer taken.
constexpr int kMaxModelSide = 1 << 15;

// "OK mask <w> <h>": the logits in `file`, w*h float32, to likelihoods.
LearnedMask read_answer(const std::string& line, const fs::path& file) {
    LearnedMask out;
    int mw = 0, mh = 0;
    if (std::sscanf(line.c_str(), "OK mask %d %d", &mw, &mh) != 2 || mw <= 0 || mh <= 0 ||
        mw > kMaxModelSide || mh > kMaxModelSide) {
        out.error = "ERR model the ONNX engine's answer is unclear: " + line;
        return out;
    }
    const size_t count = size_t(mw) * size_t(mh);
    std::error_code ec;
    std::ifstream in(file, std::ios::binary);
    out.prob.resize(count);
    if (fs::file_size(file, ec) != count * sizeof(float) || ec || !in ||
        !in.read(reinterpret_cast<char*>(out.prob.data()),
                 static_cast<std::streamsize>(count * sizeof(float)))) {
        out.prob.clear();
        out.error = "ERR model the mask came back at the wrong size";
        return out;
    }
    in.close();
    // Read: the run may end without its clean-up.
    fs::remove(file, ec);
    cv::cutout::engine::logits_to_likelihood(out.prob);
    out.w = mw, out.h = mh;
    return out;
}

// The ONNX engine's run. Node, its runtime and the model's session start
// while the picture is read; once the session has said its input size
// ("IN <w> <h>"), the picture at that size goes through its standard input
// (`picture`), its answer through a file to `answer`. Its progress lines
// are passed on between 0.1 and 0.6; its ERR line is this engine's answer.
void learned_mask(PictureHandoff& picture, const fs::path& folder, const fs::path& model,
                  LearnedAnswer& answer) {
    auto script = cv::platform::onnx_engine_script("cutout_mask.mjs");
    if (!script) {
        answer.give(failed("ERR model the ONNX engine (onnx/cutout_mask.mjs) is missing"));
        return;
    }
    // Node runs from its script's folder: the paths it is given are whole.
    std::error_code model_ec, folder_ec;
    const fs::path model_file = fs::absolute(model, model_ec);
    const fs::path folder_whole = fs::absolute(folder, folder_ec);
    if (model_ec || folder_ec) {
        answer.give(failed("ERR unknown the working folder cannot be read"));
        return;
    }
    WorkFile logits{folder_whole / ".model_mask.f32"};
    cv::platform::SpawnOptions o;
    o.argv = {"node", script->string(), logits.path.string(), "--model", model_file.string()};
    // This engine already runs at the priority its caller chose.
    o.below_normal_priority = false;
    o.pipe_stdin = true;
    o.pipe_stdout = true;
    o.pipe_stderr = false;
    o.stderr_file = "/dev/null";
    o.cwd = script->parent_path();
    // Its answer is all that is wanted: Node's own end is not waited for.
    auto run = cv::platform::run_line_child_until(
        o, std::chrono::minutes(10),
        [&](std::string_view line) {
            if (line.starts_with("IN ")) {
                int tw = 0, th = 0;
                const std::string text(line);
                if (std::sscanf(text.c_str(), "IN %d %d", &tw, &th) != 2 || tw <= 0 || th <= 0 ||
                    tw > kMaxModelSide || th > kMaxModelSide) {
                    answer.give(failed("ERR model the model's input size is unclear: " + text));
                    return false;
                }
                picture.want(tw, th);
            } else if (line.starts_with("P ")) {
                double p = std::strtod(std::string(line.substr(2)).c_str(), nullptr);
                if (std::isfinite(p))
                    say("P " + std::to_string(0.1 + 0.5 * std::clamp(p, 0.0, 1.0)));
            } else if (line.starts_with("OK")) {
                answer.give(read_answer(std::string(line), logits.path));
                return false;
            } else if (line.starts_with("ERR ")) {
                answer.give(failed(picture.short_of_memory() ? "ERR memory out of memory"
                                                             : std::string(line)));
            }
            return true;
        },
        [&](int fd) { picture.write_to(fd); });
    // Given already when the engine answered; else why it did not.
    if (!run.started)
        answer.give(failed("ERR model the ONNX engine could not start: Node.js (node) is needed"));
    else if (run.timed_out)
        answer.give(failed("ERR model the model did not answer in time"));
    else
        answer.give(failed("ERR model the ONNX engine ended without an answer"));
}

bool learned_model(const fs::path& model) {
    return model.extension() == ".onnx";
}

bool start_vips(const char* argv0) {
    if (VIPS_INIT(argv0)) return false;
    vips_concurrency_set(2);
    return true;
}

using Pixels = std::unique_ptr<uint8_t, void (*)(void*)>;
int finish_cut(Pixels pixels, size_t size, int w, int h, cv::cutout::engine::MaskResult cut,
               const fs::path& folder);

// The own mask, modelled from the picture's border.
int run_cut(const std::string& source, const fs::path& folder) {
    Image image;
    if (!load_rgba(source, image)) return fail("read", vips_message());
    say("P 0.1");
    const int w = image.p->Xsize, h = image.p->Ysize;
    size_t size = 0;
    void* raw = vips_image_write_to_memory(image.p, &size);
    if (!raw) return fail("read", vips_message());
    Pixels pixels(static_cast<uint8_t*>(raw), g_free);
    say("P 0.35");
    auto cut = cut_mask(pixels.get(), w, h);
    // Specks all over are what a background the border does not describe
    // leaves: no cut-out to hand back.
    if (cv::cutout::engine::scattered_subject(cut.mask, w, h))
        return fail("no_background", "the background was not told from the subject");
    return finish_cut(std::move(pixels), size, w, h, std::move(cut), folder);
}

// The learned cut: the model's run begins before the image library has
// started (its modules take a while to load) and before the picture is read.
int run_learned_cut(const char* argv0, const std::string& source, const fs::path& folder,
                    const fs::path& model) {
    PictureHandoff handoff;
    LearnedAnswer answer;
    // Freed only after the model's run is waited for: its input is read
    // from here while it runs.
    Pixels pixels(nullptr, g_free);
    std::thread model_run;
    try {
        model_run = std::thread([&] {
            try {
                learned_mask(handoff, folder, model, answer);
            } catch (const std::bad_alloc&) {
                answer.give(failed("ERR memory out of memory"));
            }
        });
    } catch (const std::system_error&) {
        return fail("memory", "no thread for the model");
    }
    // However this ends, the model's run hears of the picture and is waited
    // for (Node's own end overlaps the files' writing).
    struct Join {
        PictureHandoff& handoff;
        std::thread& t;
        ~Join() {
            handoff.give(nullptr, 0, 0);
            if (t.joinable()) t.join();
        }
    } join{handoff, model_run};
    if (!start_vips(argv0)) return fail("unknown", "image library did not start");
    Image image;
    if (!load_rgba(source, image)) return fail("read", vips_message());
    const int w = image.p->Xsize, h = image.p->Ysize;
    size_t size = 0;
    void* raw = vips_image_write_to_memory(image.p, &size);
    if (!raw) return fail("read", vips_message());
    pixels.reset(static_cast<uint8_t*>(raw));
    say("P 0.1");
    handoff.give(pixels.get(), w, h);
    LearnedMask learned = answer.take();
    if (!learned.error.empty()) {
        say(learned.error);
        return 1;
    }
    cv::cutout::engine::MaskResult cut;
    cut.mask = cv::cutout::engine::resample_likelihood(learned.prob, learned.w, learned.h, w, h);
    cut.box = cv::cutout::engine::mask_box(cut.mask, w, h);
    const int rc = finish_cut(std::move(pixels), size, w, h, std::move(cut), folder);
    // All is said and written. Node's own end (its memory given back, which
    // takes a loaded machine up to a few hundred milliseconds) is no one's
    // wait: the model's run is ending it already, and this process's end
    // has its group ended too.
    if (rc == 0) std::_Exit(0);
    return rc;
}

// The mask applied to the picture's alpha, then cut.png and mask.png.
int finish_cut(Pixels pixels, size_t size, int w, int h, cv::cutout::engine::MaskResult cut,
               const fs::path& folder) {
    say("P 0.6");
    const size_t count = size_t(w) * size_t(h);
    const size_t kept = cv::cutout::engine::apply_mask(pixels.get(), cut.mask);
    // A busy background the border's colour does not describe stays whole:
    // an all but untouched picture is no cut-out.
    if (kept * 1000 >= count * 995)
        return fail("no_background", "the background was not told from the subject");
    Image cut_image(vips_image_new_from_memory(pixels.get(), size, w, h, 4, VIPS_FORMAT_UCHAR));
    Image mask_image(
        vips_image_new_from_memory(cut.mask.data(), cut.mask.size(), w, h, 1, VIPS_FORMAT_UCHAR));
    if (!cut_image.p || !mask_image.p) return fail("memory", vips_message());
    cut_image.p->Type = VIPS_INTERPRETATION_sRGB;
    mask_image.p->Type = VIPS_INTERPRETATION_B_W;
    // The two files are written side by side: each is one core's deflate.
    bool mask_saved = false;
    std::thread mask_save;
    try {
        mask_save = std::thread([&] { mask_saved = save_png(mask_image.p, folder / "mask.png"); });
    } catch (const std::system_error&) {
        mask_saved = save_png(mask_image.p, folder / "mask.png");
    }
    const bool cut_saved = save_png(cut_image.p, folder / "cut.png");
    if (mask_save.joinable()) mask_save.join();
    if (!cut_saved || !mask_saved) return fail("unknown", vips_message());
    say("P 1");
    const auto& b = cut.box;
    say("OK cut\t" + std::to_string(w) + "\t" + std::to_string(h) + "\t" + std::to_string(b.left) +
        "\t" + std::to_string(b.top) + "\t" + std::to_string(b.right) + "\t" +
        std::to_string(b.bottom));
    return 0;
}

// The model's 2x of the colour planes, through files beside the output.
// Returns the ERR line when it failed, else fills `rgb` (3 planes, 2w x 2h).
std::string learned_upscale(const uint8_t* rgba, int w, int h, const fs::path& output,
                            const fs::path& model, std::vector<float>& rgb) {
    auto script = cv::platform::onnx_engine_script("cutout_upscale.mjs");
    if (!script) return "ERR model the ONNX engine (onnx/cutout_upscale.mjs) is missing";
    std::error_code ec;
    const fs::path folder = fs::absolute(output, ec).parent_path();
    const fs::path model_file = fs::absolute(model, ec);
    if (ec) return "ERR unknown the working folder cannot be read";
    // Named after the output, so runs into one folder at once keep their own.
    const std::string stem = "." + output.filename().string();
    WorkFile in{folder / (stem + ".upscale_in.f32")}, out{folder / (stem + ".upscale_out.f32")};
    const size_t count = size_t(w) * size_t(h);
    {
        std::vector<float> planes(3 * count);
        for (size_t i = 0; i < count; ++i)
            for (size_t c = 0; c < 3; ++c) planes[c * count + i] = rgba[i * 4 + c] / 255.0f;
        std::ofstream f(in.path, std::ios::binary | std::ios::trunc);
        if (!f.write(reinterpret_cast<const char*>(planes.data()),
                     static_cast<std::streamsize>(planes.size() * sizeof(float))) ||
            !f.flush())
            return "ERR unknown the picture could not be handed to the model";
    }
    cv::platform::SpawnOptions o;
    o.argv = {"node",
              script->string(),
              in.path.string(),
              out.path.string(),
              std::to_string(w),
              std::to_string(h),
              "--model",
              model_file.string()};
    o.below_normal_priority = false;
    o.pipe_stdout = true;
    o.pipe_stderr = false;
    o.stderr_file = "/dev/null";
    o.cwd = script->parent_path();
    std::string answer;
    auto run =
        cv::platform::run_line_child_until(o, std::chrono::minutes(10), [&](std::string_view line) {
            if (line.starts_with("P ")) {
                double p = std::strtod(std::string(line.substr(2)).c_str(), nullptr);
                if (std::isfinite(p))
                    say("P " + std::to_string(0.1 + 0.7 * std::clamp(p, 0.0, 1.0)));
            } else if (line.starts_with("OK") || line.starts_with("ERR ")) {
                answer = std::string(line);
                return false;
            }
            return true;
        });
    if (!run.started) return "ERR model the ONNX engine could not start: Node.js (node) is needed";
    if (answer.empty())
        return run.timed_out ? "ERR model the model did not answer in time"
                             : "ERR model the ONNX engine ended without an answer";
    if (answer.starts_with("ERR ")) return answer;
    int ow = 0, oh = 0;
    if (std::sscanf(answer.c_str(), "OK x2 %d %d", &ow, &oh) != 2 || ow != 2 * w || oh != 2 * h)
        return "ERR model the ONNX engine's answer is unclear: " + answer;
    const size_t values = 3 * size_t(ow) * size_t(oh);
    if (fs::file_size(out.path, ec) != values * sizeof(float) || ec)
        return "ERR model the enlargement came back at the wrong size";
    rgb.resize(values);
    std::ifstream f(out.path, std::ios::binary);
    if (!f.read(reinterpret_cast<char*>(rgb.data()),
                static_cast<std::streamsize>(values * sizeof(float))))
        return "ERR model the enlargement could not be read";
    return {};
}

int run_upscale(const std::string& input, const fs::path& output, const fs::path& model) {
    Image image;
    if (!load_rgba(input, image)) return fail("read", vips_message());
    const int w = image.p->Xsize, h = image.p->Ysize;
    size_t size = 0;
    Pixels pixels(static_cast<uint8_t*>(vips_image_write_to_memory(image.p, &size)), g_free);
    if (!pixels) return fail("read", vips_message());
    say("P 0.1");
    std::vector<float> rgb;
    if (auto err = learned_upscale(pixels.get(), w, h, output, model, rgb); !err.empty()) {
        say(err);
        return 1;
    }
    // The alpha at twice its size, by Lanczos.
    VipsImage* step = nullptr;
    if (vips_extract_band(image.p, &step, 3, nullptr)) return fail("unknown", vips_message());
    Image alpha(step);
    if (vips_resize(alpha.p, &step, 2.0, "kernel", VIPS_KERNEL_LANCZOS3, nullptr))
        return fail("memory", vips_message());
    alpha.reset(step);
    if (vips_cast_uchar(alpha.p, &step, nullptr)) return fail("unknown", vips_message());
    alpha.reset(step);
    size_t alpha_size = 0;
    Pixels alpha_px(static_cast<uint8_t*>(vips_image_write_to_memory(alpha.p, &alpha_size)),
                    g_free);
    const int W = 2 * w, H = 2 * h;
    const size_t count = size_t(W) * size_t(H);
    if (!alpha_px || alpha.p->Xsize != W || alpha.p->Ysize != H || alpha_size != count)
        return fail("memory", vips_message());
    say("P 0.85");
    std::vector<uint8_t> out(count * 4);
    for (size_t i = 0; i < count; ++i) {
        for (size_t c = 0; c < 3; ++c) {
            const float v = rgb[c * count + i];
            out[i * 4 + c] = static_cast<uint8_t>(
                std::lround(std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f) * 255));
        }
        out[i * 4 + 3] = alpha_px.get()[i];
    }
    Image result(vips_image_new_from_memory(out.data(), out.size(), W, H, 4, VIPS_FORMAT_UCHAR));
    if (!result.p) return fail("memory", vips_message());
    result.p->Type = VIPS_INTERPRETATION_sRGB;
    if (!save_png(result.p, output)) return fail("unknown", vips_message());
    say("P 1");
    say("OK x2\t" + std::to_string(W) + "\t" + std::to_string(H));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The helper's form with its leading engine word works too.
    if (!args.empty() && args.front() == "cutout") args.erase(args.begin());
    bool upscale = !args.empty() && args.front() == "--upscale";
    if (upscale) args.erase(args.begin());
    if (args.size() != 4 || args[2] != "--model")
        return fail("unknown", "usage: [--upscale] <in> <out> --model <model>");
    std::error_code ec;
    if (!fs::is_regular_file(args[3], ec)) return fail("model", "no model file");
    try {
        int rc = 0;
        if (!upscale && learned_model(args[3])) {
            rc = run_learned_cut(argv[0], args[0], args[1], args[3]);
        } else {
            if (!start_vips(argv[0])) return fail("unknown", "image library did not start");
            rc = upscale ? run_upscale(args[0], args[1], args[3]) : run_cut(args[0], args[1]);
        }
        vips_shutdown();
        return rc;
    } catch (const std::bad_alloc&) {
        return fail("memory", "out of memory");
    }
}
