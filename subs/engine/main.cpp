// corvanta_subs_engine: the program's own subtitle engine for machines
// without the helper program. It speaks the engine runner's lines
// (PROGRESS, INFO, DONE, ERR) and writes what each step promises into the
// project folder. Speech becomes words with pocketsphinx (English model);
// audio and overlay clips go through the ffmpeg program.
//
//   subs words <media> <dir>
//   subs words <segments.tsv> <dir> --dur D --w W --h H --fps F
//   subs phrases <dir>
//   subs job|restyle <dir> <look>
//   subs render <dir> <subs folder>
//   subs titles <dir> <recipe> <subs folder>
//   editor <job folder> <edit folder> <subs folder> <media or ->
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/folders.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/process.h"
#include "subs/engine/asr.h"
#include "subs/engine/editor.h"
#include "subs/engine/layout.h"
#include "subs/engine/steps.h"

namespace fs = std::filesystem;
using namespace cv;
using namespace cv::subs::engine;

namespace {

void line(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int err(const std::string& code, const std::string& text) {
    line("ERR " + code + " " + text);
    return 1;
}

double num(std::string_view s, double when_bad = 0) {
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && std::isfinite(v) ? v : when_bad;
}

Json read_json(const fs::path& p) {
    auto text = read_file(p);
    if (!text) return nullptr;
    auto v = json::parse(*text);
    return v ? json::without_marks(std::move(*v)) : Json(nullptr);
}

double key_number(const Json& o, const char* key, double when_missing) {
    if (!o.is_object()) return when_missing;
    auto it = o.find(key);
    return it != o.end() && it->is_number() ? it->get<double>() : when_missing;
}

bool write_pretty(const fs::path& p, const Json& v) {
    return write_file_atomic(p, v.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace))
        .has_value();
}

// Width, height, frame rate and duration of a media file, from ffprobe.
struct MediaFacts {
    double dur = 0, fps = 0;
    long long w = 0, h = 0;
};
MediaFacts probe(const std::string& media) {
    platform::SpawnOptions o;
    o.argv = {"ffprobe",
              "-v",
              "error",
              "-show_entries",
              "stream=codec_type,width,height,r_frame_rate:format=duration",
              "-of",
              "json",
              "file:" + media};
    o.pipe_stderr = false;
    o.stderr_file = "/dev/null";
    MediaFacts f;
    auto r = platform::run_process(o, std::chrono::seconds(60));
    if (!r || r->exit_code != 0) return f;
    Json j = json::parse(r->out).value_or(Json());
    if (!j.is_object()) return f;
    if (auto fmt = j.find("format"); fmt != j.end() && fmt->is_object()) {
        auto d = fmt->find("duration");
        if (d != fmt->end() && d->is_string()) f.dur = num(d->get<std::string>());
    }
    if (auto s = j.find("streams"); s != j.end() && s->is_array()) {
        for (const Json& st : *s) {
            if (!st.is_object() || st.value("codec_type", "") != "video") continue;
            f.w = st.value("width", 0LL);
            f.h = st.value("height", 0LL);
            std::string rate = st.value("r_frame_rate", "0/1");
            auto slash = rate.find('/');
            double a = num(rate.substr(0, slash)),
                   b = slash == std::string::npos ? 1 : num(rate.substr(slash + 1), 1);
            if (b > 0) f.fps = a / b;
            break;
        }
    }
    return f;
}

int step_words(const std::vector<std::string>& a) {
    if (a.size() < 4) return err("bad_args", "words: нужен файл и папка проекта");
    const std::string input = a[2];
    const fs::path dir = a[3];
    auto model = find_english_model();
    if (!model)
        return err("no_model",
                   "Нет модели распознавания речи: нужен пакет pocketsphinx-en-us (только "
                   "английская речь)");

    std::vector<AudioPiece> pieces;
    Json out = Json::object();
    double dur = 0, fps = 0;
    long long w = 0, h = 0;
    if (input.size() > 4 && input.substr(input.size() - 4) == ".tsv") {
        for (size_t i = 4; i + 1 < a.size(); i += 2) {
            if (a[i] == "--dur") dur = num(a[i + 1]);
            if (a[i] == "--fps") fps = num(a[i + 1]);
            if (a[i] == "--w") w = static_cast<long long>(num(a[i + 1]));
            if (a[i] == "--h") h = static_cast<long long>(num(a[i + 1]));
        }
        auto text = read_file(input);
        if (!text) return err("no_media", "Не прочитался список кусков: " + input);
        std::vector<std::string_view> f;
        for_each_line(*text, [&](std::string_view l) {
            split_view(l, '\t', f);
            if (f.size() < 4 || f[0].empty()) return;
            double in = num(f[1]), outp = num(f[2]), at = num(f[3]);
            if (outp > in) pieces.push_back({std::string(f[0]), in, outp - in, at});
        });
    } else {
        MediaFacts m = probe(input);
        dur = m.dur;
        fps = m.fps;
        w = m.w;
        h = m.h;
        pieces.push_back({input, 0, -1, 0});
    }
    if (pieces.empty()) return err("no_media", "Нет звука для распознавания");

    std::vector<Word> words;
    auto status = recognise(*model, pieces, dur, words, [](const char* stage, double pct) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "PROGRESS %s %.3f", stage, pct);
        line(buf);
    });
    if (!status) return err("asr", status.error());
    if (words.empty()) return err("no_speech", "В записи не нашлось английской речи");

    Json list = Json::array();
    for (const auto& wd : words) list.push_back(Json{{"t", wd.t}, {"e", wd.e}, {"w", wd.w}});
    out["words"] = std::move(list);
    out["lang"] = "en";
    out["dur"] = dur;
    out["w"] = w;
    out["h"] = h;
    out["fps"] = fps > 0 ? fps : 25.0;
    if (!write_pretty(dir / "words.json", out)) return err("disk", "words.json не записался");
    line("DONE " + std::to_string(words.size()));
    return 0;
}

int step_phrases(const std::vector<std::string>& a) {
    if (a.size() < 3) return err("bad_args", "phrases: нужна папка проекта");
    const fs::path dir = a[2];
    const Json words = read_json(dir / "words.json");
    auto phrases = group_phrases(words_of(words), key_number(words, "dur", 0));
    if (phrases.empty()) return err("no_words", "Нет слов: сначала распознавание");
    if (!write_file_atomic(dir / "resp.txt", phrases_text(phrases)))
        return err("disk", "resp.txt не записался");
    line("INFO heuristic: фразы по паузам");
    line("DONE " + std::to_string(phrases.size()));
    return 0;
}

int step_job(const std::vector<std::string>& a, bool restyle) {
    if (a.size() < 3) return err("bad_args", "job: нужна папка проекта");
    const fs::path dir = a[2];
    const std::string look = a.size() > 3 ? a[3] : "";
    Json words = read_json(dir / "words.json");
    auto text = read_file(dir / "resp.txt");
    auto phrases = read_phrases(text ? *text : "");
    if (phrases.empty()) return err("no_phrases", "Нет фраз: сначала разбивка");
    Json job = restyle ? read_json(dir / "job" / "job.json") : Json::object();
    if (!job.is_object()) job = Json::object();
    job["fps"] = key_number(words, "fps", 25);
    job["w"] = key_number(words, "w", 1920);
    job["h"] = key_number(words, "h", 1080);
    job["dur"] = key_number(words, "dur", 0);
    job["look"] = look;
    Json list = Json::array();
    for (const auto& p : phrases) list.push_back(Json{{"t", p.t}, {"e", p.e}, {"text", p.text}});
    job["phrases"] = std::move(list);
    std::error_code ec;
    fs::create_directories(dir / "job", ec);
    if (!write_pretty(dir / "job" / "job.json", job)) return err("disk", "job.json не записался");
    (void)write_file_atomic(dir / "subs.srt", srt_text(phrases));
    line(std::string("DONE ") + (restyle ? "restyle" : "job"));
    return 0;
}

std::vector<Phrase> job_phrases(const Json& job) {
    std::vector<Phrase> out;
    if (!job.is_object() || !job.contains("phrases") || !job["phrases"].is_array()) return out;
    for (const Json& p : job["phrases"])
        if (p.is_object() && p.value("text", "") != "")
            out.push_back({p.value("t", 0.0), p.value("e", 0.0), p.value("text", "")});
    return out;
}

// How the overlay draws its phrases: the style record of the subs folder's
// styles.json ("styles" by style id), read field by field; whatever is
// missing or malformed keeps the built-in style's value (white DejaVu Sans
// Bold, a black outline, low in the picture, no entry animation).
struct Style {
    std::string font_file = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
    double size = 1.0 / 14;  // share of the picture height
    std::string color = "0xFFFFFF", outline = "0x000000";
    double outline_width = 3;  // pixels at 1080 lines
    double y = 0.82;           // the text's middle, share of the height
    std::string enter;         // "fade", "slide", "pop" or none
};

// A filter argument may not hold the characters that end or escape one.
bool filter_safe(const std::string& s) {
    return !s.empty() && s.find_first_of("'\\:,;[]=\n") == std::string::npos;
}

bool regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// "#RRGGBB" or "#RRGGBBAA" as ffmpeg's "0x..."; none for anything else.
std::optional<std::string> hex_colour(const Json& v) {
    if (!v.is_string()) return std::nullopt;
    std::string c = v.get<std::string>();
    if (c.size() != 7 && c.size() != 9) return std::nullopt;
    if (c[0] != '#') return std::nullopt;
    for (size_t i = 1; i < c.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(c[i]))) return std::nullopt;
    return "0x" + c.substr(1);
}

// A font of the record: a file of the subs folder's fonts, a family of its
// fonts.tsv, else what fontconfig gives for the name.
std::optional<fs::path> style_font(const fs::path& subs, const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    std::optional<fs::path> file;
    if (!subs.empty() && regular(subs / "fonts" / name)) file = subs / "fonts" / name;
    if (!file && !subs.empty()) {
        if (auto tsv = read_file(subs / "fonts.tsv")) {
            for_each_line(*tsv, [&](std::string_view l) {
                auto f = split(l, '\t');
                if (!file && f.size() >= 2 && f[1] == name && f[0].find('/') == std::string::npos &&
                    regular(subs / "fonts" / std::string(f[0])))
                    file = subs / "fonts" / std::string(f[0]);
            });
        }
    }
    if (!file) {
        platform::SpawnOptions o;
        o.argv = {"fc-match", "-f", "%{file}", name};
        o.pipe_stderr = false;
        o.stderr_file = "/dev/null";
        auto r = platform::run_process(o, std::chrono::seconds(20));
        if (r && r->exit_code == 0 && regular(r->out)) file = fs::path(r->out);
    }
    if (!file || !filter_safe(file->string())) return std::nullopt;
    return file;
}

// The style id of the job: the titles step's own, else the catalogue row of
// the look recipe ("look=<group>/<look>&...").
std::string style_id(const Json& job, const fs::path& subs, std::string& group) {
    std::string id = job.is_object() ? job.value("style", "") : "";
    std::string look = job.is_object() ? job.value("look", "") : "";
    if (look.rfind("look=", 0) == 0) {
        std::string gl = look.substr(
            5, look.find('&') == std::string::npos ? std::string::npos : look.find('&') - 5);
        auto slash = gl.find('/');
        if (slash != std::string::npos) {
            group = gl.substr(0, slash);
            const std::string name = gl.substr(slash + 1);
            std::optional<std::string> cat;
            if (id.empty() && !subs.empty())
                if (auto r = read_file(subs / "catalog.tsv")) cat = std::move(*r);
            if (cat) {
                for_each_line(*cat, [&](std::string_view l) {
                    auto f = split(l, '\t');
                    if (id.empty() && f.size() >= 3 && f[1] == group && f[2] == name)
                        id = std::string(f[0]);
                });
            }
        }
    }
    return id;
}

Style read_style(const Json& job, const fs::path& subs) {
    Style st;
    std::string group;
    const std::string id = style_id(job, subs, group);
    if (group == "fade" || group == "slide" || group == "pop") st.enter = group;
    Json styles = subs.empty() ? Json(nullptr) : read_json(subs / "styles.json");
    const Json* rec = nullptr;
    if (styles.is_object() && styles.contains("styles") && styles["styles"].is_object() &&
        !id.empty()) {
        auto it = styles["styles"].find(id);
        if (it != styles["styles"].end() && it->is_object()) rec = &*it;
    }
    if (!rec) return st;
    auto number = [&](const char* key) -> std::optional<double> {
        auto it = rec->find(key);
        if (it == rec->end() || !it->is_number()) return std::nullopt;
        double v = it->get<double>();
        return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
    };
    if (auto f = rec->find("font"); f != rec->end() && f->is_string())
        if (auto font = style_font(subs, f->get<std::string>())) st.font_file = font->string();
    if (auto v = number("size"); v && *v > 0) st.size = *v <= 1 ? *v : *v / 1080;
    st.size = std::clamp(st.size, 0.01, 0.5);
    if (auto c = hex_colour(rec->value("color", Json()))) st.color = *c;
    if (auto c = hex_colour(rec->value("outline", Json()))) st.outline = *c;
    if (auto v = number("outline_width"); v && *v >= 0) st.outline_width = std::min(*v, 40.0);
    std::string pos = rec->value("position", "");
    if (pos == "top") st.y = 0.14;
    if (pos == "middle") st.y = 0.5;
    if (auto v = number("y"); v && *v > 0 && *v < 1) st.y = *v;
    if (auto e = rec->find("enter"); e != rec->end() && e->is_string()) {
        std::string enter = e->get<std::string>();
        st.enter = enter == "fade" || enter == "slide" || enter == "pop" ? enter : "";
    }
    return st;
}

std::string number_text(double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}

long long font_px(const Style& st, long long h) {
    return std::max(8LL, std::llround(st.size * h));
}

long long border_px(const Style& st, long long h) {
    return std::llround(st.outline_width * h / 1080.0);
}

// The drawtext filter of one line of a phrase whose first frame is `from`
// (its entry animation counts from there) in a picture `h` lines high, the
// line's middle at `centre` (share of the height). The text is drawn as it
// is: a "%" in it is no expansion.
std::string drawtext(const Style& st, const fs::path& textfile, long long px, double centre,
                     long long from, long long h, double fps) {
    const long long anim = std::max(1LL, std::llround(fps * 0.25));
    // 0 at the phrase's first frame, 1 once the entry is over.
    const std::string k = "min(1,(n-" + std::to_string(from) + "+1)/" + std::to_string(anim) + ")";
    std::string f =
        "drawtext=textfile='" + textfile.string() + "':expansion=none:fontfile=" + st.font_file;
    if (st.enter == "pop")
        f += ":fontsize='" + std::to_string(px) + "*(0.6+0.4*" + k + ")'";
    else
        f += ":fontsize=" + std::to_string(px);
    f += ":fontcolor=" + st.color + ":bordercolor=" + st.outline +
         ":borderw=" + std::to_string(border_px(st, h)) + ":x=(w-text_w)/2";
    const std::string y = "h*" + number_text(centre) + "-text_h/2";
    if (st.enter == "slide")
        f += ":y='" + y + "+h*0.06*(1-" + k + ")'";
    else
        f += ":y=" + y;
    if (st.enter == "fade") f += ":alpha='" + k + "'";
    return f;
}

// A phrase laid out in the picture, its lines in text files of plain names.
struct PhraseText {
    TextLayout layout;
    std::vector<fs::path> files;
};

PhraseText write_phrase_text(const Style& st, TextMeasure& measure, const std::string& text,
                             const fs::path& scratch, const std::string& stem, long long w,
                             long long h) {
    PhraseText p;
    p.layout = lay_out_text(measure, text, font_px(st, h), border_px(st, h), w, h, st.y);
    for (size_t i = 0; i < p.layout.lines.size(); ++i) {
        p.files.push_back(scratch / (stem + (i ? "." + std::to_string(i + 1) : "") + ".txt"));
        (void)write_file_direct(p.files.back(), p.layout.lines[i]);
    }
    return p;
}

// The phrase's filters, one per line, each ending in `tail`.
std::string phrase_filter(const Style& st, const PhraseText& p, long long from, long long h,
                          double fps, const std::string& tail = "") {
    std::string f;
    for (size_t i = 0; i < p.files.size(); ++i)
        f += (i ? "," : "") +
             drawtext(st, p.files[i], p.layout.px, p.layout.centres[i], from, h, fps) + tail;
    return f;
}

// "0001" for the first phrase: the name of its text file and its clip.
std::string phrase_stem(size_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "%04zu", i + 1);
    return name;
}

// ffmpeg drawing `filter` (given by `filter_opt`: "-vf" for the text itself,
// "-filter_script:v" for a file of it) over `frames` frames of a transparent
// w x h picture, into a QuickTime Animation movie, which keeps the alpha.
// The colour source makes no alpha of its own: it is asked for RGBA, or the
// "transparent" background comes out opaque black.
bool draw_transparent(long long w, long long h, double fps, long long frames,
                      const std::string& filter_opt, const std::string& filter, const fs::path& out,
                      std::chrono::minutes limit) {
    platform::SpawnOptions o;
    o.argv = {"ffmpeg",
              "-loglevel",
              "error",
              "-y",
              "-f",
              "lavfi",
              "-i",
              "color=c=black@0.0:s=" + std::to_string(w) + "x" + std::to_string(h) +
                  ":r=" + std::to_string(fps) + ",format=rgba",
              "-frames:v",
              std::to_string(frames),
              filter_opt,
              filter,
              "-c:v",
              "qtrle",
              "-f",
              "mov",
              out.string()};
    o.pipe_stdout = false;
    o.pipe_stderr = false;
    auto r = platform::run_process(o, limit);
    return r && r->exit_code == 0;
}

// The whole overlay movie: one transparent picture as long as the
// timeline (`frames`; longer when a phrase runs past it), each phrase drawn
// over its own frames from the text files the clip loop left in `scratch`.
// The filter goes to ffmpeg as a file, since a long film has thousands of
// phrases.
Status render_movie(const fs::path& dir, const fs::path& scratch,
                    const std::vector<Phrase>& phrases, const std::vector<PhraseText>& texts,
                    double fps, long long w, long long h, long long frames, const Style& style) {
    long long total = std::max(1LL, frames);
    std::string filter = "format=argb";
    for (size_t i = 0; i < phrases.size(); ++i) {
        Frames f = frames_of(phrases[i], fps);
        total = std::max(total, f.frame + f.frames);
        filter += "," + phrase_filter(style, texts[i], f.frame, h, fps,
                                      ":enable='between(n," + std::to_string(f.frame) + "," +
                                          std::to_string(f.frame + f.frames - 1) + ")'");
    }
    const fs::path script = scratch / "movie.filter";
    if (!write_file_direct(script, filter)) return fail("нет места для описания фильма");
    const fs::path part = dir / "out.mov.part";
    const bool drawn = draw_transparent(w, h, fps, total, "-filter_script:v", script.string(), part,
                                        std::chrono::minutes(60));
    std::error_code ec;
    if (!drawn) {
        fs::remove(part, ec);
        return fail("ffmpeg не отрисовал фильм субтитров");
    }
    fs::rename(part, dir / "out.mov", ec);
    if (ec) {
        fs::remove(part, ec);
        return fail("out.mov не записался");
    }
    return {};
}

// The folders of the clips a list names ("clips.tsv": what the last render
// finished; "placed_clips.tsv": what is on the timeline).
void listed_clip_folders(const fs::path& list, std::vector<fs::path>& out) {
    auto text = read_file(list);
    if (!text) return;
    for_each_line(*text, [&](std::string_view l) {
        const auto tab = l.find('\t');
        const fs::path folder = fs::path(std::string(l.substr(0, tab))).parent_path();
        if (!folder.empty() && std::find(out.begin(), out.end(), folder) == out.end())
            out.push_back(folder);
    });
}

// A new, empty folder for a render's clips ("clips", "clips-2", ...); the
// earlier ones that neither list names go (cut-off renders, clips replaced
// on the timeline since). Empty when none could be made.
fs::path fresh_clips_folder(const fs::path& dir) {
    std::vector<fs::path> keep;
    listed_clip_folders(dir / "clips.tsv", keep);
    listed_clip_folders(dir / "placed_clips.tsv", keep);
    std::vector<fs::path> gone;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool ours = name == "clips" || name.starts_with("clips-");
        std::error_code kc;
        if (!ours || !it->is_directory(kc) || it->is_symlink(kc)) continue;
        if (std::find(keep.begin(), keep.end(), it->path()) == keep.end())
            gone.push_back(it->path());
    }
    for (const auto& g : gone) fs::remove_all(g, ec);
    for (int n = 1; n < 100000; ++n) {
        fs::path candidate = dir / (n == 1 ? std::string("clips") : "clips-" + std::to_string(n));
        if (::mkdir(candidate.c_str(), 0755) == 0) return candidate;
        if (errno != EEXIST) return {};
    }
    return {};
}

int step_render(const std::vector<std::string>& a) {
    if (a.size() < 3) return err("bad_args", "render: нужна папка проекта");
    const fs::path dir = a[2];
    Json job = read_json(dir / "job" / "job.json");
    auto phrases = job_phrases(job);
    if (phrases.empty()) return err("no_job", "Нет задания: сначала job");
    double fps = key_number(job, "fps", 25);
    if (!(fps > 0)) fps = 25;
    long long w = static_cast<long long>(key_number(job, "w", 1920));
    long long h = static_cast<long long>(key_number(job, "h", 1080));
    if (w <= 0) w = 1920;
    if (h <= 0) h = 1080;
    // The movie covers the timeline (or the media), not only its phrases.
    double dur = key_number(job, "dur", key_number(read_json(dir / "words.json"), "dur", 0));
    const long long frames = dur > 0 && dur < 1e7 ? std::llround(dur * fps) : 0;
    // The clips already drawn may be on a timeline: they keep their paths.
    // The new ones go into a folder of their own, and the list switches to
    // them once all are drawn, so a render cut off (a kill included) leaves
    // the finished clips and their list as they were.
    std::error_code ec;
    const fs::path clips = fresh_clips_folder(dir);
    if (clips.empty()) return err("disk", "папка клипов не создалась");
    std::string list;
    const Style style = read_style(job, a.size() > 3 ? fs::path(a[3]) : fs::path());
    // The texts go to ffmpeg through files of plain names, so no character
    // of the project's folder reaches the filter description.
    std::string scratch_tmpl = (fs::temp_directory_path() / "cv-subs-XXXXXX").string();
    if (!::mkdtemp(scratch_tmpl.data())) return err("disk", "нет временной папки");
    const fs::path scratch = scratch_tmpl;
    TextMeasure measure(style.font_file);
    std::vector<PhraseText> texts;
    for (size_t i = 0; i < phrases.size(); ++i) {
        Frames f = frames_of(phrases[i], fps);
        const fs::path clip = clips / (phrase_stem(i) + ".mov");
        texts.push_back(
            write_phrase_text(style, measure, phrases[i].text, scratch, phrase_stem(i), w, h));
        if (!draw_transparent(w, h, fps, f.frames, "-vf",
                              "format=argb," + phrase_filter(style, texts.back(), 0, h, fps), clip,
                              std::chrono::minutes(10))) {
            fs::remove_all(scratch, ec);
            fs::remove_all(clips, ec);
            return err("render", "ffmpeg не отрисовал клип " + clip.string());
        }
        list +=
            clip.string() + "\t" + std::to_string(f.frame) + "\t" + std::to_string(f.frames) + "\n";
        char buf[64];
        std::snprintf(buf, sizeof buf, "PROGRESS render %.3f", double(i + 1) / phrases.size());
        line(buf);
    }
    auto movie = render_movie(dir, scratch, phrases, texts, fps, w, h, frames, style);
    fs::remove_all(scratch, ec);
    if (!movie) {
        fs::remove_all(clips, ec);
        return err("render", movie.error());
    }
    if (!write_file_atomic(dir / "clips.tsv", list)) {
        fs::remove_all(clips, ec);
        return err("disk", "clips.tsv не записался");
    }
    (void)write_file_atomic(dir / "out.mov.srt", srt_text(phrases));
    line("DONE render");
    return 0;
}

int step_titles(const std::vector<std::string>& a) {
    if (a.size() < 3) return err("bad_args", "titles: нужна папка проекта");
    const fs::path dir = a[2];
    const std::string recipe = a.size() > 3 ? a[3] : "base";
    const fs::path subs = a.size() > 4 ? fs::path(a[4]) : fs::path();
    Json job = read_json(dir / "job" / "job.json");
    auto phrases = job_phrases(job);
    if (phrases.empty()) return err("no_job", "Нет задания: сначала job");
    // The style's template: its definition's "template", else the style id.
    std::string tpl = recipe;
    Json styles = read_json(subs / "styles.json");
    if (styles.is_object() && styles.contains("styles") && styles["styles"].is_object()) {
        const Json& s = styles["styles"];
        if (auto it = s.find(recipe); it != s.end() && it->is_object())
            if (auto t = it->find("template"); t != it->end() && t->is_string())
                tpl = t->get<std::string>();
    }
    // The style id stays with the job, so an overlay movie of a live style
    // is drawn in it too.
    if (job.is_object() && is_valid_file_name(recipe)) {
        job["style"] = recipe;
        (void)write_pretty(dir / "job" / "job.json", job);
    }
    double fps = key_number(job, "fps", 25);
    if (!write_pretty(dir / "titles.json", titles_json(phrases, fps, tpl)))
        return err("disk", "titles.json не записался");
    (void)write_file_atomic(dir / "subs.srt", srt_text(phrases));
    line("DONE titles");
    return 0;
}

// The editor's redraw of the project's look: the titles again from the
// edited job (their template kept), else the overlay clips again.
std::string redraw_look(const fs::path& dir, const fs::path& subs) {
    std::error_code ec;
    if (fs::exists(dir / "titles.json", ec)) {
        Json titles = read_json(dir / "titles.json");
        std::string tpl = titles.is_object() ? titles.value("template", "") : "";
        Json job = read_json(dir / "job" / "job.json");
        auto phrases = job_phrases(job);
        if (!write_pretty(dir / "titles.json",
                          titles_json(phrases, key_number(job, "fps", 25), tpl)))
            return "titles.json не записался";
        return {};
    }
    if (fs::exists(dir / "clips.tsv", ec))
        return step_render({"subs", "render", dir.string(), subs.string()}) == 0
                   ? std::string()
                   : std::string("клипы не перерисовались");
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (!a.empty() && a[0] == "editor") {
        const fs::path subs = a.size() > 3 ? fs::path(a[3]) : fs::path();
        return run_editor(a, [subs](const fs::path& dir) { return redraw_look(dir, subs); });
    }
    if (a.size() < 2 || a[0] != "subs") return err("bad_args", "ожидается: subs <шаг> ...");
    const std::string& step = a[1];
    if (step == "words") return step_words(a);
    if (step == "phrases") return step_phrases(a);
    if (step == "job") return step_job(a, false);
    if (step == "restyle") return step_job(a, true);
    if (step == "render") return step_render(a);
    if (step == "titles") return step_titles(a);
    return err("bad_step", "шаг не поддерживается: " + step);
}
