#include "subs/engine/asr.h"

#include <pocketsphinx.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"

namespace cv::subs::engine {

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 16000;
constexpr int kFrame = 160;            // 10 ms
constexpr int kPauseFrames = 30;       // a pause this long ends an utterance
constexpr int kMinUttFrames = 100;     // ...once it has run a second
constexpr int kMaxUttFrames = 2000;    // and no utterance runs past 20 s
constexpr double kSilenceRms = 350.0;  // of 32768

std::string plain(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

// A recognised token made a word: fillers and silences are none, and
// alternative pronunciations lose their "(2)".
std::optional<std::string> clean_word(const char* raw) {
    if (!raw || !*raw || raw[0] == '<' || raw[0] == '[') return std::nullopt;
    std::string w(raw);
    if (auto p = w.find('('); p != std::string::npos && p > 0) w.erase(p);
    if (w.empty()) return std::nullopt;
    return w;
}

struct Decoder {
    ps_decoder_t* ps = nullptr;
    cmd_ln_t* config = nullptr;
    ~Decoder() {
        if (ps) ps_free(ps);
        if (config) cmd_ln_free_r(config);
    }
};

// Ends the utterance and appends its words at `offset` seconds, none
// outside [lo, hi] (hi < 0: no end). Segment frames count from the stream's
// start, which each utterance opens anew, so they are the utterance's own.
void finish_utterance(ps_decoder_t* ps, double offset, double lo, double hi,
                      std::vector<Word>& words) {
    ps_end_utt(ps);
    for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
        auto w = clean_word(ps_seg_word(seg));
        if (!w) continue;
        int sf = 0, ef = 0;
        ps_seg_frames(seg, &sf, &ef);
        auto ms = [](double s) { return std::round(s * 1000) / 1000; };
        double t = std::max(lo, offset + sf / 100.0), e = offset + (ef + 1) / 100.0;
        if (hi >= 0) e = std::min(e, hi);
        if (e <= t) continue;
        words.push_back({ms(t), ms(e), *w});
    }
}

}  // namespace

std::optional<EnglishModel> find_english_model() {
    const char* env = std::getenv("CV_SUBS_MODEL_DIR");
    fs::path base = env && *env ? fs::path(env) : fs::path("/usr/share/pocketsphinx/model/en-us");
    EnglishModel m{base / "en-us", base / "en-us.lm.bin", base / "cmudict-en-us.dict"};
    std::error_code ec;
    if (!fs::is_directory(m.hmm, ec) || !fs::is_regular_file(m.lm, ec) ||
        !fs::is_regular_file(m.dict, ec))
        return std::nullopt;
    return m;
}

Status recognise(const EnglishModel& model, const std::vector<AudioPiece>& pieces, double total,
                 std::vector<Word>& words,
                 const std::function<void(const char*, double)>& progress) {
    Decoder d;
    d.config =
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.hmm.c_str(), "-lm", model.lm.c_str(),
                    "-dict", model.dict.c_str(), "-logfn", "/dev/null", nullptr);
    if (!d.config) return fail("pocketsphinx: настройки не приняты");
    d.ps = ps_init(d.config);
    if (!d.ps) return fail("pocketsphinx: модель не загрузилась");

    double done_seconds = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const AudioPiece& p = pieces[i];
        progress("decode", pieces.size() > 1 ? double(i) / pieces.size() : 0.0);
        platform::SpawnOptions o;
        o.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-ss", plain(p.start), "-i",
                  // A path that begins with "-" stays a path.
                  "file:" + p.file};
        if (p.length >= 0) {
            o.argv.push_back("-t");
            o.argv.push_back(plain(p.length));
        }
        for (const char* a : {"-vn", "-ac", "1", "-ar", "16000", "-f", "s16le", "-"})
            o.argv.push_back(a);
        o.pipe_stderr = false;
        o.stderr_file = "/dev/null";
        auto child = platform::spawn_process(o);
        if (!child) return fail("ffmpeg не запустился: " + child.error());

        // A piece's words stay inside its own stretch of the timeline.
        const double lo = p.at;
        const double hi = p.length >= 0 ? p.at + p.length : (total > 0 ? total : -1);
        std::vector<int16_t> frame(kFrame);
        size_t have = 0;  // bytes of the current frame
        long long frame_index = 0, utt_start = 0, utt_frames = 0, pause = 0;
        bool in_utt = false;
        char* raw = reinterpret_cast<char*>(frame.data());
        for (;;) {
            ssize_t n = ::read(child->stdout_fd, raw + have, kFrame * 2 - have);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            have += static_cast<size_t>(n);
            if (have < kFrame * 2) continue;
            have = 0;
            double sum = 0;
            for (int16_t s : frame) sum += double(s) * s;
            bool silent = std::sqrt(sum / kFrame) < kSilenceRms;
            if (!in_utt) {
                if (silent) {
                    ++frame_index;
                    continue;
                }
                // Pauses are never fed to the decoder: without a new stream
                // its frame count would run behind the audio's.
                ps_start_stream(d.ps);
                ps_start_utt(d.ps);
                in_utt = true;
                utt_start = frame_index;
                utt_frames = 0;
                pause = 0;
            }
            ps_process_raw(d.ps, frame.data(), kFrame, FALSE, FALSE);
            ++utt_frames;
            ++frame_index;
            pause = silent ? pause + 1 : 0;
            if ((pause >= kPauseFrames && utt_frames >= kMinUttFrames) ||
                utt_frames >= kMaxUttFrames) {
                finish_utterance(d.ps, p.at + utt_start / 100.0, lo, hi, words);
                in_utt = false;
                double seconds = done_seconds + frame_index / 100.0;
                if (total > 0) progress("asr", std::min(1.0, seconds / total));
            }
        }
        ::close(child->stdout_fd);
        int code = platform::wait_process(child->pid);
        if (in_utt) finish_utterance(d.ps, p.at + utt_start / 100.0, lo, hi, words);
        if (code != 0 && frame_index == 0) return fail("ffmpeg не прочитал звук: " + p.file);
        done_seconds += frame_index / 100.0;
        if (total > 0) progress("asr", std::min(1.0, done_seconds / total));
    }
    progress("decode", 1);
    progress("asr", 1);
    std::stable_sort(words.begin(), words.end(),
                     [](const Word& a, const Word& b) { return a.t < b.t; });
    return {};
}

}  // namespace cv::subs::engine
