// Whole music jobs with the fake fitting engine and the fake web service:
// the steps in order, plan.json, the engine's outcomes, cancels, the busy
// rule, re-roll, refit and the music level.
#include "music/job.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <numbers>
#include <thread>

#include "core/events.h"
#include "core/test_fixtures.h"
#include "core/text.h"
#include "music/actions.h"
#include "music/cut.h"
#include "music/place.h"
#include "music/plan.h"
#include "music/snapshot.h"
#include "music/state.h"
#include "music/test_audio.h"
#include "music/test_support.h"
#include "platform/process.h"
#include "platform/test_program_kill.h"
#include "subs/project.h"
#include "subs/queue.h"

namespace cv::music {
namespace {

using cv::testing::ScopedEnv;
using subs::testing::eventually;
using testing::MusicWorld;

std::vector<Json> list(const Json& a) {
    return std::vector<Json>(a.begin(), a.end());
}

struct MusicJob : ::testing::Test {
    MusicWorld w;
    Status run(const std::string& id, const Json& own, bool one = false) {
        return music_run(id, list(own), one);
    }
    Json finish(const std::string& id) {
        wait_music_idle_for_tests();
        return w.state(id);
    }
};

TEST_F(MusicJob, FullRunPicksFitsAndWritesThePlan) {
    fs::path dir = w.media_project("Ролик");
    ASSERT_TRUE(run("Ролик", w.own_tracks(2)));
    Json s = finish("Ролик");
    EXPECT_EQ(s["state"], "done") << s.dump();
    EXPECT_EQ(s["err"], "");
    EXPECT_EQ(w.stages("Ролик"),
              (std::vector<std::string>{"queue", "pick", "tracks", "fit", "done"}));
    // The request, in the service's key order.
    auto reqs = w.service.requests("api_studio_music.php");
    ASSERT_EQ(reqs.size(), 1u);
    Json body = reqs[0].json();
    std::vector<std::string> keys;
    for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"duration", "lang", "phrases", "own", "one", "style",
                                              "token", "v"}));
    EXPECT_EQ(body["duration"], 70.0);
    EXPECT_EQ(body["lang"], "ru");
    EXPECT_EQ(body["phrases"][0]["text"], "Привет мир.");
    EXPECT_EQ(body["own"][0].dump(),
              R"({"id":1,"name":"Трек 1","folder":"media","dur":120,"tags":"calm, 90 bpm"})");
    EXPECT_EQ(body["token"], "tok-music");
    EXPECT_EQ(body["v"], "1.0.39");
    // Three sections of up to 30 s, own tracks 1, 2, then the cloud.
    std::string own1 = w.subs.tmp.path() / "home" / "media" / "own1.mp3";
    Json plan = subs::read_json_file(dir / "music" / "plan.json");
    ASSERT_TRUE(plan.is_object());
    std::vector<std::string> plan_keys;
    for (auto it = plan.begin(); it != plan.end(); ++it) plan_keys.push_back(it.key());
    EXPECT_EQ(plan_keys,
              (std::vector<std::string>{"duration", "sr", "phrases", "voice_src", "sections",
                                        "under", "target_voice", "target_music"}));
    EXPECT_EQ(plan["sr"], 48000);
    EXPECT_EQ(plan["phrases"].dump(), R"([{"start":0.5,"end":1.6},{"start":40.0,"end":41.0}])");
    EXPECT_EQ(plan["voice_src"], (w.subs.tmp.path() / "home" / "media" / "Ролик.wav").string());
    EXPECT_EQ(plan["sections"][0].dump(),
              R"({"from":0.0,"to":23.333333333333332,"file":")" + own1 + R"(","mood":"calm"})");
    EXPECT_TRUE(plan["under"].is_number_float());
    EXPECT_EQ(plan["under"], 12.0);
    EXPECT_EQ(plan["target_music"], -15);
    // The state carries the resolved files and the own titles.
    EXPECT_EQ(s["sections"][0]["path"], own1);
    EXPECT_EQ(s["sections"][0]["track"]["title"], "Трек 1");
    // The snapshot sees the fitted clips and the previews.
    Json snap = music_job_snapshot("Ролик", dir);
    EXPECT_EQ(snap["running"], false);
    EXPECT_EQ(snap["clips"].size(), 3u);
    EXPECT_TRUE(snap.contains("preview"));
    EXPECT_EQ(snap["voice_wave"]["rate"], 10);
    EXPECT_FALSE(snap.contains("own"));
    auto runs = w.engine_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][0], "music");
    EXPECT_EQ(runs[0][1], "fit");
    EXPECT_EQ(runs[0][2], dir.string());
    EXPECT_EQ(runs[0][3], "PYTHONUTF8=1");
}

TEST_F(MusicJob, CloudTracksComeFromTheMirrorAndAMissingOneFailsTracks) {
    w.media_project("Облако", 20);
    fs::path mirrored = w.subs.media("calm-01.mp3");
    std::vector<std::string> asked;
    set_cloud_download_for_tests([&](const std::string& f) -> Result<std::string> {
        asked.push_back(f);
        if (f == "calm-01.mp3") return mirrored.string();
        return fail("network");
    });
    ASSERT_TRUE(run("Облако", Json::array()));
    Json s = finish("Облако");
    EXPECT_EQ(s["state"], "done") << s.dump();
    EXPECT_EQ(s["sections"][0]["path"], mirrored.string());
    EXPECT_EQ(asked, std::vector<std::string>{"calm-01.mp3"});
    // An own track that is not in the list: no_track at "tracks".
    update_music_state(subs::projects_dir() / "Облако", [](Json& st) {
        st["sections"][0]["track"] = Json{{"src", "own"}, {"id", 3.0}};
    });
    ASSERT_TRUE(music_refit("Облако"));
    s = finish("Облако");
    EXPECT_EQ(s["state"], "error");
    EXPECT_EQ(s["err"], "no_track");
    EXPECT_EQ(s["err_step"], "tracks");
}

TEST_F(MusicJob, EngineOutcomesDecideTheEnd) {
    struct Case {
        const char* mode;
        const char* state;
        const char* err;
        const char* err_text;
    } cases[] = {
        {"done_then_err", "error", "late", "came after done"},
        {"err_then_done", "done", "", ""},
        {"silent", "error", "engine", "движок завершился без ответа"},
        {"err", "error", "boom", "something broke"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        std::string id = std::string("Исход ") + c.mode;
        w.media_project(id, 20);
        ScopedEnv mode("CV_FAKE_MUSIC_MODE", c.mode);
        ASSERT_TRUE(run(id, w.own_tracks(1)));
        Json s = finish(id);
        EXPECT_EQ(s["state"], c.state);
        EXPECT_EQ(s["err"], c.err);
        if (std::string(c.state) == "error") {
            EXPECT_EQ(s["err_text"], c.err_text);
            EXPECT_EQ(s["err_step"], "fit");
            EXPECT_EQ(w.stages(id).back(), "error");
        }
    }
}

// The page reads the state when the final event comes: by then the job is
// over, so the state shows it idle.
TEST_F(MusicJob, AFinalEventFindsTheJobIdle) {
    std::mutex mu;
    std::vector<std::string> seen;
    set_event_sink([&](std::string_view name, const Json& p, std::string_view) {
        if (name != "music-progress") return;
        std::string id = p["id"], stage = p["stage"];
        if (stage != "done" && stage != "error" && stage != "stopped") return;
        std::lock_guard lock(mu);
        seen.push_back(id + " " + stage + (is_music_job_running(id) ? " running" : " idle"));
    });
    for (const char* mode : {"", "err"}) {
        std::string id = std::string("Конец ") + (*mode ? mode : "ok");
        w.media_project(id, 20);
        ScopedEnv env("CV_FAKE_MUSIC_MODE", mode);
        ASSERT_TRUE(run(id, w.own_tracks(1)));
        finish(id);
    }
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, (std::vector<std::string>{"Конец ok done idle", "Конец err error idle"}));
}

TEST_F(MusicJob, ProgressLinesAreClampedFractions) {
    w.media_project("Шаги", 20);
    ScopedEnv mode("CV_FAKE_MUSIC_MODE", "progress");
    ASSERT_TRUE(run("Шаги", w.own_tracks(1)));
    finish("Шаги");
    std::vector<std::string> fit;
    for (const auto& p : w.payloads("Шаги"))
        if (p["stage"] == "fit") fit.push_back(p["pct"].dump());
    ASSERT_GE(fit.size(), 4u);
    EXPECT_EQ(fit[0], "0.0") << "the state change";
    EXPECT_EQ(fit[1], "0.5");
    EXPECT_EQ(fit[2], "1.0");
    EXPECT_EQ(fit[3], "0.0");
    for (const auto& p : w.payloads("Шаги")) EXPECT_EQ(p["text"], "");
}

TEST_F(MusicJob, NoEngineIsAnErrorAtFit) {
    fs::remove(w.subs.helper_dir / "_internal" / "music" / "cvmusic.py");
    w.media_project("Без движка", 20);
    ScopedEnv py("CV_MUSIC_PY", "C:\\py \"3\"");
    ASSERT_TRUE(run("Без движка", w.own_tracks(1)));
    Json s = finish("Без движка");
    EXPECT_EQ(s["state"], "error");
    EXPECT_EQ(s["err"], "no_engine");
    EXPECT_EQ(s["err_text"], "");
    EXPECT_EQ(s["err_step"], "fit");
}

// The program's own engine (Debian's python3 with numpy, and ffmpeg) when
// the helper program has none: real clips at the sections, the previews.
TEST_F(MusicJob, OwnEngineFitsRealAudioWhenTheHelperHasNone) {
    if (!fs::exists("/usr/bin/python3") ||
        std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0)
        GTEST_SKIP() << "no python3 with numpy";
    fs::remove(w.subs.helper_dir / "_internal" / "music" / "cvmusic.py");
    set_own_fitting_engine_for_tests(true);
    fs::path dir = w.media_project("Свой движок", 8);
    auto tone = [&](const fs::path& p, int hz, int seconds) {
        std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i sine=f=" + std::to_string(hz) +
                          ":d=" + std::to_string(seconds) + " -ac 2 '" + p.string() +
                          "' </dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    };
    tone(w.subs.tmp.path() / "home" / "media" / "Свой движок.wav", 220, 8);
    Json own = w.own_tracks(1);
    tone(own[0]["path"].get<std::string>(), 440, 20);
    ASSERT_TRUE(run("Свой движок", own));
    Json s = finish("Свой движок");
    EXPECT_EQ(s["state"], "done") << s.dump();
    Json snap = music_job_snapshot("Свой движок", dir);
    ASSERT_EQ(snap["clips"].size(), 1u);
    EXPECT_EQ(snap["clips"][0]["start"], 0.0);
    EXPECT_EQ(snap["clips"][0]["n"], 0);
    EXPECT_NEAR(snap["clips"][0]["len"].get<double>(), 8.0, 0.05);
    EXPECT_EQ(snap["preview"]["voice"], true);
    EXPECT_GT(snap["voice_wave"]["peaks"].size(), 10u);
    EXPECT_EQ(cv::testing::read_text(w.subs.data_root / "music" / "engine" / "cvfit.py"),
              own_fitting_engine_script());
}

// The program's own engine on sections written into the state, fitted by
// a refit (no service, no timeline): real audio judged by ffmpeg.
struct OwnEngineFit : MusicJob {
    void SetUp() override {
        if (!fs::exists("/usr/bin/python3") ||
            std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0)
            GTEST_SKIP() << "no python3 with numpy";
        fs::remove(w.subs.helper_dir / "_internal" / "music" / "cvmusic.py");
        set_own_fitting_engine_for_tests(true);
    }
    static void tone(const fs::path& p, int hz, double seconds) {
        platform::SpawnOptions o;
        o.argv = {"ffmpeg",  "-loglevel",
                  "error",   "-y",
                  "-f",      "lavfi",
                  "-i",      "sine=f=" + std::to_string(hz) + ":d=" + std::to_string(seconds),
                  "-ac",     "2",
                  p.string()};
        auto r = platform::run_process(o, std::chrono::minutes(1));
        ASSERT_TRUE(r && r->exit_code == 0) << p;
    }
    // Sections (from, to) all on own track 1, then a refit to the end.
    Json fit(const std::string& id, const Json& own,
             const std::vector<std::pair<double, double>>& parts) {
        Json sections = Json::array();
        for (auto [from, to] : parts)
            sections.push_back({{"from", from},
                                {"to", to},
                                {"mood", "calm"},
                                {"track", {{"src", "own"}, {"id", 1}}}});
        update_music_state(subs::projects_dir() / id, [&](Json& st) {
            st["own"] = own;
            st["sections"] = sections;
        });
        EXPECT_TRUE(music_refit(id));
        Json st = finish(id);
        EXPECT_EQ(st["state"], "done") << st.dump();
        return music_job_snapshot(id, subs::projects_dir() / id);
    }
    // Stretches of `file` quieter than -50 dB for 0.2 s or more, as ffmpeg's
    // silencedetect reports them: "start-end" each.
    static std::vector<std::string> silences(const std::string& file) {
        platform::SpawnOptions o;
        o.argv = {"ffmpeg",
                  "-nostdin",
                  "-hide_banner",
                  "-i",
                  file,
                  "-af",
                  "silencedetect=noise=-50dB:d=0.2",
                  "-f",
                  "null",
                  "-"};
        auto r = platform::run_process(o, std::chrono::minutes(1));
        EXPECT_TRUE(r && r->exit_code == 0) << file;
        std::vector<std::string> out;
        for_each_line(r ? r->err : std::string(), [&](std::string_view l) {
            if (auto at = l.find("silence_start: "); at != std::string_view::npos)
                out.emplace_back(l.substr(at + 15));
            if (auto at = l.find("silence_end: "); at != std::string_view::npos && !out.empty())
                out.back() += "-" + std::string(l.substr(at + 13, l.find(' ', at + 13) - at - 13));
        });
        return out;
    }
    // Mono samples at 8 kHz.
    static std::vector<float> samples(const std::string& file) {
        platform::SpawnOptions o;
        o.argv = {"ffmpeg", "-nostdin", "-v",   "error", "-i",    file, "-ac",
                  "1",      "-ar",      "8000", "-f",    "f32le", "-"};
        auto r = platform::run_process(o, std::chrono::minutes(1));
        EXPECT_TRUE(r && r->exit_code == 0) << file;
        std::vector<float> v(r ? r->out.size() / 4 : 0);
        if (!v.empty()) std::memcpy(v.data(), r->out.data(), v.size() * 4);
        return v;
    }
};

TEST_F(OwnEngineFit, AShortOwnTrackPlaysAgainInsteadOfLeavingSilence) {
    w.media_project("Коротко", 9);
    tone(w.subs.tmp.path() / "home" / "media" / "Коротко.wav", 220, 9);
    Json own = w.own_tracks(1);
    tone(own[0]["path"].get<std::string>(), 440, 3);
    Json snap = fit("Коротко", own, {{0, 4.5}, {4.5, 9}});
    ASSERT_EQ(snap["clips"].size(), 2u) << snap.dump();
    // Each clip fills its section (the first runs on into the crossfade).
    EXPECT_NEAR(snap["clips"][0]["len"].get<double>(), 5.5, 0.01);
    EXPECT_NEAR(snap["clips"][1]["len"].get<double>(), 4.5, 0.01);
    for (const Json& c : snap["clips"])
        EXPECT_EQ(silences(c["path"]), std::vector<std::string>{}) << c["path"];
    EXPECT_EQ(silences(snap["preview"]["music"]), std::vector<std::string>{});
}

// Cut on the bars that the beat analysis finds: a 120 BPM click track whose
// bars begin with its second click (0.75, 2.75, ... s), for a 9 s project
// in two parts of 4.5 s.
TEST_F(OwnEngineFit, PartsAreCutFromADownbeatToABarLine) {
    w.media_project("Такты", 9);
    tone(w.subs.tmp.path() / "home" / "media" / "Такты.wav", 220, 9);
    Json own = w.own_tracks(1);
    testing::ClickTrack c;
    c.accent_at = 1;
    c.seconds = 30;
    const auto audio = testing::click_track(c);
    const fs::path click = w.subs.tmp.path() / "home" / "media" / "click.wav";
    ASSERT_TRUE(
        write_wav_fragment(audio, 0, audio.samples.size() / audio.channels, 0, 0, 0, click));
    own[0]["path"] = click.string();
    Json snap = fit("Такты", own, {{0, 4.5}, {4.5, 9}});
    ASSERT_EQ(snap["clips"].size(), 2u) << snap.dump();
    // The first runs on to the bar line after its end (3 bars) and fades
    // over the overlap; the last ends on the last bar line within it (2 bars).
    EXPECT_NEAR(snap["clips"][0]["len"].get<double>(), 6.0, 0.05);
    EXPECT_NEAR(snap["clips"][1]["len"].get<double>(), 4.0, 0.05);
    // 110 Hz, the bar starts' thump, within 30 ms of a time in the clip.
    auto thump = [](const std::vector<float>& x, double at) {
        double re = 0, im = 0;
        for (size_t i = size_t((at - 0.03) * 8000); i < size_t((at + 0.03) * 8000) && i < x.size();
             ++i) {
            re += x[i] * std::cos(2 * std::numbers::pi * 110 * double(i) / 8000);
            im += x[i] * std::sin(2 * std::numbers::pi * 110 * double(i) / 8000);
        }
        return std::hypot(re, im);
    };
    for (const Json& clip : snap["clips"]) {
        const auto x = samples(clip["path"]);
        // Two seconds in is the next bar's start when the clip began on a
        // downbeat; half a second later is a plain beat.
        EXPECT_GT(thump(x, 2.0), 3 * thump(x, 2.5)) << clip["path"];
        EXPECT_GT(thump(x, 2.0), 0.5) << clip["path"];
    }
}

// A part that runs on into a last one shorter than its run-on stops at the
// project's end, already faded out: on bars (the click track: the next bar
// line after 8.7 s is 10.75 s) and without them (a tone: 1 s of crossfade).
TEST_F(OwnEngineFit, NoPartRunsPastTheEndOfTheProject) {
    w.media_project("Конец", 9);
    tone(w.subs.tmp.path() / "home" / "media" / "Конец.wav", 220, 9);
    Json own = w.own_tracks(1);
    testing::ClickTrack c;
    c.accent_at = 1;
    c.seconds = 30;
    const auto audio = testing::click_track(c);
    const fs::path click = w.subs.tmp.path() / "home" / "media" / "click.wav";
    ASSERT_TRUE(
        write_wav_fragment(audio, 0, audio.samples.size() / audio.channels, 0, 0, 0, click));
    const fs::path pad = own[0]["path"].get<std::string>();
    tone(pad, 440, 20);
    for (const fs::path& track : {click, pad}) {
        own[0]["path"] = track.string();
        Json snap = fit("Конец", own, {{0, 8.7}, {8.7, 9}});
        ASSERT_EQ(snap["clips"].size(), 2u) << snap.dump();
        for (const Json& clip : snap["clips"]) {
            const double end = clip["start"].get<double>() + clip["len"].get<double>();
            EXPECT_LE(end, 9.0 + 1e-6) << track << ": " << clip.dump();
        }
        const auto x = samples(snap["clips"][0]["path"]);
        ASSERT_GT(x.size(), 400u);
        // The last 10 ms against the loudest of the part.
        float tail = 0, loud = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            float& most = i + 80 < x.size() ? loud : tail;
            most = std::max(most, std::fabs(x[i]));
        }
        EXPECT_LT(tail, 0.1 * loud) << track << ": it stops at full sound";
    }
}

// A timeline project's preview carries the timeline's own voice: each clip
// of segments.tsv at its place, under the music.
TEST_F(OwnEngineFit, ATimelinePreviewMixesTheTimelinesVoiceClips) {
    const std::string id = "Монтаж с голосом";
    fs::path dir = w.timeline_project(id);
    fs::path voice = w.subs.media("voice.wav");
    tone(voice, 1000, 4);
    cv::testing::write_text(dir / "timeline.json", R"({"dur":9,"fps":25})");
    // Seconds 1 to 3 of the recording at 5 s on the timeline.
    cv::testing::write_text(dir / "segments.tsv", voice.string() + "\t1\t3\t5\n");
    cv::testing::write_text(dir / "words.json",
                            R"({"words":[{"t":5.2,"e":6.8,"w":"hello"}],"dur":9})");
    Json own = w.own_tracks(1);
    tone(own[0]["path"].get<std::string>(), 220, 12);
    Json snap = fit(id, own, {{0, 9}});
    ASSERT_TRUE(snap.contains("preview")) << snap.dump();
    EXPECT_EQ(snap["preview"]["voice"], true);
    EXPECT_NE(snap["preview"]["mix"], snap["preview"]["music"]);
    EXPECT_GT(snap["voice_wave"]["peaks"].size(), 50u);
    // The voice is what the mix has beyond the music alone.
    const auto mix = samples(snap["preview"]["mix"]), music = samples(snap["preview"]["music"]);
    ASSERT_EQ(mix.size(), music.size());
    ASSERT_GE(mix.size(), 8000u * 9);
    auto voice_rms = [&](double from, double to) {
        double sum = 0;
        size_t n = 0;
        for (size_t i = size_t(from * 8000); i < size_t(to * 8000); ++i, ++n) {
            const double d = double(mix[i]) - double(music[i]);
            sum += d * d;
        }
        return std::sqrt(sum / double(n));
    };
    EXPECT_GT(voice_rms(5.1, 6.9), 0.03) << "the voice clip at its place";
    EXPECT_LT(voice_rms(0.2, 4.8), 0.001) << "nothing before it";
    EXPECT_LT(voice_rms(7.2, 8.8), 0.001) << "nothing after it";
}

TEST_F(MusicJob, CancelDuringFitStopsTheEngineAtOnceAndANewRunWorks) {
    for (const char* mode : {"tick", "hang"}) {
        SCOPED_TRACE(mode);
        std::string id = std::string("Стоп ") + mode;
        w.media_project(id, 20);
        {
            ScopedEnv m("CV_FAKE_MUSIC_MODE", mode);
            ASSERT_TRUE(run(id, w.own_tracks(1)));
            ASSERT_TRUE(eventually([&] { return w.engine_runs().size() >= 1; }));
            // A subtitle cancel of the same project leaves the music job alone.
            subs::cancel_project_job(subs::JobKind::subs, id);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_TRUE(is_music_job_running(id));
            auto t0 = std::chrono::steady_clock::now();
            subs::cancel_project_job(subs::JobKind::music, id);
            Json s = finish(id);
            // Without the cancel the engine runs on until the suite's
            // 10 min silence limit: a tenth of it is "at once" on any machine.
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::minutes(1));
            EXPECT_EQ(s["state"], "stopped");
            EXPECT_EQ(s["err"], "");
            EXPECT_FALSE(s.contains("err_step"));
        }
        fs::remove(w.engine_log);
        ASSERT_TRUE(run(id, w.own_tracks(1)));
        EXPECT_EQ(finish(id)["state"], "done");
    }
}

TEST_F(MusicJob, SilentEngineIsEndedAfterTheSilenceLimit) {
    set_engine_silence_limit_for_tests(std::chrono::milliseconds(400));
    w.media_project("Тишина", 20);
    ScopedEnv mode("CV_FAKE_MUSIC_MODE", "hang");
    ASSERT_TRUE(run("Тишина", w.own_tracks(1)));
    Json s = finish("Тишина");
    EXPECT_EQ(s["err"], "engine");
    EXPECT_EQ(s["err_text"], "движок не отвечает");
}

TEST_F(MusicJob, ASubtitleJobEndingLeavesAMusicCancelStanding) {
    w.media_project("Знаки", 20);
    subs::set_job_body_for_tests([](const fs::path&, const std::string&, subs::JobStartMode,
                                    std::vector<std::string>&, std::string& used) {
        used = "base";
        return subs::JobResult<>();
    });
    subs::cancel_project_job(subs::JobKind::music, "Знаки");
    subs::start_subs_queue("Знаки", subs::JobStartMode::Full);
    subs::wait_queue_idle_for_tests();
    EXPECT_TRUE(subs::is_project_cancelled(subs::JobKind::music, "Знаки"));
}

TEST_F(MusicJob, CommandsRefuseWhileAJobIsQueuedOrRunning) {
    fs::path dir = w.media_project("Занят", 20);
    ScopedEnv mode("CV_FAKE_MUSIC_MODE", "tick");
    ASSERT_TRUE(run("Занят", w.own_tracks(1)));
    ASSERT_TRUE(eventually([&] { return w.engine_runs().size() >= 1; }));
    Json before = w.state("Занят");
    EXPECT_EQ(run("Занят", Json::array()).error(), "busy");
    EXPECT_EQ(music_volume("Занят", 8).error(), "busy");
    EXPECT_EQ(music_refit("Занят").error(), "busy");
    EXPECT_EQ(reroll_music_section("Занят", 0).error(), "busy");
    EXPECT_EQ(music_place("Занят").error(), "busy");
    Json after = w.state("Занят");
    EXPECT_EQ(after["own"], before["own"]);
    EXPECT_FALSE(after.contains("under"));
    subs::cancel_project_job(subs::JobKind::music, "Занят");
    finish("Занят");
    EXPECT_EQ(run("Нет/такого", Json::array()).error(), "bad_id");
    EXPECT_EQ(run("Нет такого", Json::array()).error(), "gone");
}

TEST_F(MusicJob, RunKeepsTheFirst3000OwnTracks) {
    w.media_project("Много", 20);
    Json own = Json::array();
    for (int i = 0; i < 3500; ++i) own.push_back(Json{{"id", i + 1}});
    ScopedEnv mode("CV_FAKE_MUSIC_MODE", "silent");
    ASSERT_TRUE(run("Много", own, true));
    Json s = finish("Много");
    EXPECT_EQ(s["own"].size(), 3000u);
    EXPECT_EQ(s["one"], true);
    EXPECT_EQ(w.service.requests("api_studio_music.php")[0].json()["one"], true);
}

TEST_F(MusicJob, RerollExcludesEveryTriedTrackAndQueuesAFit) {
    fs::path dir = w.media_project("Переиграть", 70);
    ASSERT_TRUE(run("Переиграть", w.own_tracks(1)));
    ASSERT_EQ(finish("Переиграть")["state"], "done");
    Json sections = w.state("Переиграть")["sections"];
    ASSERT_EQ(sections.size(), 3u);
    w.service.clear_requests();

    auto r = reroll_music_section("Переиграть", 1);
    ASSERT_TRUE(r) << r.error();
    Json body = w.service.requests("api_studio_music.php").at(0).json();
    // Section 1 had the cloud track (own 1 went to section 0).
    EXPECT_EQ(body["exclude"].dump(), R"(["cloud:calm-01.mp3"])");
    EXPECT_EQ(body["one"], true);
    EXPECT_NEAR(body["duration"].get<double>(), 70.0 / 3, 1e-9);
    ASSERT_EQ(body["phrases"].size(), 1u);
    EXPECT_NEAR(body["phrases"][0]["start"].get<double>(), 40 - 70.0 / 3, 1e-9);
    EXPECT_NEAR(body["phrases"][0]["end"].get<double>(), 41 - 70.0 / 3, 1e-9);
    finish("Переиграть");
    Json s = w.state("Переиграть");
    EXPECT_EQ(s["sections"][1]["tried"].dump(), R"(["cloud:calm-01.mp3"])");
    EXPECT_EQ(s["sections"][1]["track"]["src"], "own");
    EXPECT_EQ(s["sections"][0], sections[0]) << "only its own section changes";

    w.service.clear_requests();
    ASSERT_TRUE(reroll_music_section("Переиграть", 1));
    body = w.service.requests("api_studio_music.php").at(0).json();
    EXPECT_EQ(body["exclude"].dump(), R"(["cloud:calm-01.mp3","own:1"])");
    finish("Переиграть");

    EXPECT_EQ(reroll_music_section("Переиграть", 3).error(), "no_section");
    fake::ProgrammedReply none;
    none.body = R"({"ok":true,"sections":[]})";
    none.content_type = "application/json";
    w.service.program("api_studio_music.php", none);
    Json kept = w.state("Переиграть");
    EXPECT_EQ(reroll_music_section("Переиграть", 0).error(), "no_other");
    EXPECT_EQ(w.state("Переиграть"), kept);
    EXPECT_FALSE(is_music_job_running("Переиграть"));
}

TEST_F(MusicJob, RerollOfAShortSectionAsksForAtLeast1_5Seconds) {
    fs::path dir = w.media_project("Коротко", 20);
    update_music_state(dir, [](Json& s) {
        s["sections"] = Json::array({{{"from", 10.0}, {"to", 10.8}}});
    });
    ASSERT_TRUE(reroll_music_section("Коротко", 0));
    Json body = w.service.requests("api_studio_music.php").at(0).json();
    EXPECT_EQ(body["duration"], 1.5);
    EXPECT_EQ(body["exclude"], Json::array());
    finish("Коротко");
}

TEST_F(MusicJob, LevelAndRefit) {
    fs::path dir = w.media_project("Уровень", 20);
    struct Case {
        double under;
        double stored;
    } cases[] = {{2, 4}, {30, 24}, {12.5, 12.5}};
    for (const auto& c : cases) {
        ASSERT_TRUE(music_volume("Уровень", c.under));
        EXPECT_EQ(w.state("Уровень")["under"], c.stored) << c.under;
    }
    EXPECT_FALSE(is_music_job_running("Уровень")) << "no sections: nothing queued";
    EXPECT_EQ(music_refit("Уровень").error(), "no_plan");
    update_music_state(dir, [](Json& s) { s["sections"] = Json::array(); });
    EXPECT_EQ(music_refit("Уровень").error(), "no_plan");

    ASSERT_TRUE(run("Уровень", w.own_tracks(1)));
    finish("Уровень");
    w.service.clear_requests();
    ASSERT_TRUE(music_volume("Уровень", 30));
    EXPECT_EQ(finish("Уровень")["state"], "done");
    Json plan = subs::read_json_file(dir / "music" / "plan.json");
    EXPECT_EQ(plan["under"], 24.0);
    EXPECT_EQ(plan["target_music"], -18);
    EXPECT_TRUE(w.service.requests("api_studio_music.php").empty()) << "a fit asks nothing";
    EXPECT_EQ(w.stages("Уровень").back(), "done");
}

// The plan never runs past the project: a timeline project lasts as long
// as its timeline even when the words say more, and the parts are cut there,
// in the plan and in the state the screen shows alike.
TEST_F(MusicJob, ThePlanEndsWithTheProject) {
    fs::path dir = w.media_project("Конец", 70);
    ASSERT_TRUE(run("Конец", w.own_tracks(1)));
    ASSERT_EQ(finish("Конец")["state"], "done");
    ASSERT_EQ(w.state("Конец")["sections"].size(), 3u);
    struct Case {
        const char* what;
        std::function<void()> change;
        double dur;
        size_t parts;
    } cases[] = {
        {"shorter words",
         [&] { cv::testing::write_text(dir / "words.json", R"({"words":[],"dur":40})"); }, 40, 2},
        {"a timeline shorter than its words",
         [&] {
             subs::update_project_json(dir, [](Json& r) { r["kind"] = "timeline"; });
             cv::testing::write_text(dir / "timeline.json", R"({"dur":7.6,"fps":25})");
         },
         7.6, 1},
        // The user shortened the cut; the music placed before still reaches
        // the old end, and Resolve's length counts it.
        {"the user's cut shorter than the timeline",
         [&] {
             cv::testing::write_text(dir / "timeline.json",
                                     R"({"dur":7.6,"cut_dur":5.2,"frames":190,"cut_frames":130})");
         },
         5.2, 1},
    };
    for (const auto& c : cases) {
        c.change();
        ASSERT_TRUE(music_refit("Конец")) << c.what;
        finish("Конец");
        Json plan = subs::read_json_file(dir / "music" / "plan.json");
        EXPECT_EQ(plan["duration"], c.dur) << c.what;
        ASSERT_EQ(plan["sections"].size(), c.parts) << c.what << plan.dump();
        for (const Json& p : plan["sections"]) {
            EXPECT_LT(p["from"].get<double>(), c.dur) << c.what;
            EXPECT_LE(p["to"].get<double>(), c.dur) << c.what;
        }
        EXPECT_EQ(plan["sections"].back()["to"], c.dur) << c.what;
        Json shown = music_job_snapshot("Конец", dir)["sections"];
        ASSERT_EQ(shown.size(), c.parts) << c.what << shown.dump();
        EXPECT_EQ(shown.back()["to"], c.dur) << c.what;
        EXPECT_EQ(shown.back()["path"], plan["sections"].back()["file"]) << c.what;
    }
}

TEST_F(MusicJob, ServiceFailuresEndThePickStep) {
    struct Case {
        uint16_t status;
        const char* body;
        const char* err;
        const char* text;
    } cases[] = {
        {401, R"({"ok":true})", "no_account", ""},
        {404, "<html>nope</html>", "no_server", "no_server"},
        {200, R"({"ok":"true"})", "server", "server"},
        {200, R"({"ok":false,"error":"quota|a|b"})", "quota", "quota|a|b"},
        {500, R"({"ok":false,"error":7})", "server", "server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::string id = "Сервис " + std::to_string(c.status) + c.err;
        w.media_project(id, 20);
        fake::ProgrammedReply p;
        p.status = c.status;
        p.body = c.body;
        w.service.program("api_studio_music.php", p);
        ASSERT_TRUE(run(id, Json::array()));
        Json s = finish(id);
        EXPECT_EQ(s["err"], c.err);
        EXPECT_EQ(s["err_text"], c.text);
        EXPECT_EQ(s["err_step"], "pick");
    }
}

TEST_F(MusicJob, DeletionWaitsForTheJobAndWritersNeverBringTheFolderBack) {
    fs::path dir = w.media_project("Удалить", 20);
    ScopedEnv mode("CV_FAKE_MUSIC_MODE", "hang");
    ASSERT_TRUE(run("Удалить", w.own_tracks(1)));
    ASSERT_TRUE(eventually([&] { return w.engine_runs().size() >= 1; }));
    stop_music_job_and_wait("Удалить");
    EXPECT_FALSE(is_music_job_running("Удалить"));
    fs::remove_all(dir);
    update_music_state(dir, [](Json& s) { s["state"] = "late"; });
    set_music_state(dir, "Удалить", "late");
    EXPECT_FALSE(fs::exists(dir));
}

TEST(MusicState, ReadsAnythingAsAnObjectAndKeepsKeyOrder) {
    cv::testing::TempDir tmp;
    subs::note_job_event_target();
    EXPECT_EQ(read_music_state(tmp.path()), Json::object());
    cv::testing::write_text(tmp / "music" / "state.json", "[1,2]");
    EXPECT_EQ(read_music_state(tmp.path()), Json::object());
    cv::testing::write_text(tmp / "music" / "state.json", "not json");
    EXPECT_EQ(read_music_state(tmp.path()), Json::object());
    update_music_state(tmp.path(), [](Json& s) {
        s["b"] = 1;
        s["a"] = Json::array();
        s["c"] = "ё";
    });
    update_music_state(tmp.path(), [](Json& s) {
        s.erase("b");
        s["b"] = 2;
    });
    EXPECT_EQ(cv::testing::read_text(tmp / "music" / "state.json"),
              "{\n  \"a\": [],\n  \"c\": \"ё\",\n  \"b\": 2\n}");
}

// The program's side of the kill test: a music job with the program's own
// fitting engine, its ffmpeg a stand-in that waits to be killed.
TEST_F(MusicJob, KillRoleRunsAJob) {
    if (!cv::testing::in_program_role()) GTEST_SKIP() << "run by MusicChildren";
    const char* path = std::getenv("PATH");
    ScopedEnv tools(
        "PATH", std::string(std::getenv("CV_TEST_BIN")) + ":" + (path ? path : "/usr/bin:/bin"));
    fs::remove(w.subs.helper_dir / "_internal" / "music" / "cvmusic.py");
    set_own_fitting_engine_for_tests(true);
    w.media_project("Убит", 8);
    ASSERT_TRUE(run("Убит", w.own_tracks(1)));
    cv::testing::wait_for_the_kill();
}

// A kill -9 of the program during a music job leaves none of its processes.
TEST(MusicChildren, NoneOutlivesAKilledProgram) {
    cv::testing::TempDir tmp;
    const fs::path bin = tmp / "bin", ready = tmp / "ready";
    fs::create_directories(bin);
    cv::testing::write_waiting_tool(bin / "ffmpeg", ready);
    cv::testing::write_waiting_tool(bin / "ffprobe", ready);
    auto r = cv::testing::kill_program_during("MusicJob.KillRoleRunsAJob", ready,
                                              {{"CV_TEST_BIN", bin.string()}});
    ASSERT_TRUE(r.ready);
    EXPECT_GE(r.below.size(), 2u);
    EXPECT_TRUE(r.left.empty()) << r.left.size() << " left\n" << r.left_text;
}

}  // namespace
}  // namespace cv::music
