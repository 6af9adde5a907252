// Saving pictures: names, folders, the paste folder's trim, edited cuts and
// the 2x upscale.
#include "cutout/save.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <set>
#include <sstream>

#include "core/config.h"
#include "core/folders.h"
#include "cutout/engine_run.h"
#include "cutout/foundation.h"
#include "cutout/run.h"
#include "cutout/test_support.h"

namespace cv::cutout {
namespace {

using test::base64;
using test::read_text;
using test::write_text;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

void set_time(const fs::path& p, time_t when) {
    struct timeval t[2] = {{when, 0}, {when, 0}};
    ::utimes(p.c_str(), t);
}

using CutoutSave = test::CutoutFixture;

TEST_F(CutoutSave, PictureDataMustBeStrictBase64OfAPng) {
    const std::string good = base64(kPng);
    EXPECT_EQ(decode_png_data(good, 1000), kPng);
    EXPECT_EQ(decode_png_data(" \n" + good + "\r\n ", 1000), kPng);
    const std::string jpeg = base64(std::string("\xFF\xD8\xFF\xE0 jpeg", 9));
    const std::string noncanonical = base64(std::string("\x89PNG\r\n\x1a\nA", 9));
    std::string bent = noncanonical;
    bent[bent.size() - 3] = 'R';  // unused bits set
    for (const std::string& bad : {std::string(), "data:image/png;base64," + good, jpeg,
                                   good.substr(0, 8) + "\n" + good.substr(8), good.substr(1), bent,
                                   base64(kPng.substr(0, 7)), std::string("####")})
        EXPECT_FALSE(decode_png_data(bad, 1000)) << bad;
    EXPECT_TRUE(decode_png_data(good, kPng.size()));
    EXPECT_FALSE(decode_png_data(good, kPng.size() - 1));
}

TEST_F(CutoutSave, UniqueNamesCountFromTwo) {
    fs::path dir = home / "out";
    fs::create_directories(dir);
    EXPECT_EQ(unique_paste_name(dir, "Кот"), dir / "Кот.png");
    write_text(dir / "Кот.png", "");
    write_text(dir / "Кот 3.png", "");
    EXPECT_EQ(unique_paste_name(dir, "Кот"), dir / "Кот 2.png");
    fs::create_directories(dir / "Кот 2.png");  // a folder holds the name too
    EXPECT_EQ(unique_paste_name(dir, "Кот"), dir / "Кот 4.png");
}

TEST_F(CutoutSave, SavesIntoTheOutputFolderUnderFreeNames) {
    const std::string data = base64(kPng);
    const fs::path out = pictures_app_dir();
    std::vector<std::string> got;
    for (int i = 0; i < 3; ++i) got.push_back(cutout_save(data, "Кот").value());
    EXPECT_EQ(got,
              (std::vector<std::string>{(out / "Кот.png").string(), (out / "Кот 2.png").string(),
                                        (out / "Кот 3.png").string()}));
    EXPECT_EQ(read_text(out / "Кот 2.png"), kPng);

    struct Case {
        std::string name, file;
    } cases[] = {
        {"  Кот  ", "Кот 4.png"},
        {"", "Стикер.png"},
        {"a/b", "Стикер 2.png"},
        {"a:b", "Стикер 3.png"},
        {"ends.", "Стикер 4.png"},
        {std::string(85, 'x'), std::string(80, 'x') + ".png"},
        {std::string(79, 'y') + " tail", "Стикер 5.png"},  // the 80th character is a space
    };
    for (const auto& c : cases)
        EXPECT_EQ(cutout_save(data, c.name).value(), (out / c.file).string()) << c.name;
    EXPECT_EQ(cutout_save("bad", "x").error(), "bad");

    // The user's folder when set.
    update_config([&](Config& c) { c.cutout_dir = (home / "Mine").string(); });
    EXPECT_EQ(cutout_save(data, "Кот").value(), (home / "Mine" / "Кот.png").string());
}

TEST_F(CutoutSave, FramesGoToThePasteFolder) {
    const std::string data = base64(kPng);
    const fs::path paste = data_root / "cutout" / "paste";
    EXPECT_EQ(cutout_frame_save(data, "  Интервью ").value(),
              (paste / "Кадр — Интервью.png").string());
    EXPECT_EQ(cutout_frame_save(data, "").value(), (paste / "Кадр.png").string());
    EXPECT_EQ(cutout_frame_save(data, "a:b").value(), (paste / "Кадр 2.png").string());
    EXPECT_EQ(cutout_frame_save(data, std::string(70, 'z')).value(),
              (paste / ("Кадр — " + std::string(60, 'z') + ".png")).string());
    EXPECT_EQ(cutout_frame_save(base64("GIF89a..."), "x").error(), "bad");
}

TEST_F(CutoutSave, PasteWritesTheClipboardAndTrimsTheFolder) {
    EXPECT_EQ(cutout_paste().error(), "empty");
    const fs::path paste = data_root / "cutout" / "paste";
    for (int i = 0; i < 35; ++i) {
        fs::path f = paste / ("old" + std::to_string(i) + ".png");
        write_text(f, "x");
        set_time(f, 1'600'000'000 + i);
    }
    // The clipboard's bytes are written as they came, checked or not.
    set_clipboard_png_reader([] { return std::optional<std::string>("clip bytes"); });
    auto r = cutout_paste();
    ASSERT_TRUE(r) << r.error();
    fs::path made = *r;
    EXPECT_EQ(made.parent_path(), paste);
    EXPECT_TRUE(made.filename().string().starts_with("Вставка 20"));
    EXPECT_EQ(made.extension(), ".png");
    EXPECT_EQ(read_text(made), "clip bytes");
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(paste)) {
        ++n;
        if (e.path() == made) continue;
        EXPECT_GE(std::stoi(e.path().stem().string().substr(3)), 6);
    }
    EXPECT_EQ(n, 30u);
}

TEST_F(CutoutSave, EditedCutReplacesTheJobsCut) {
    const fs::path job = data_root / "cutout" / "work" / "0123456789abcdef";
    fs::create_directories(job);
    write_text(job / "cut_1.png", "old cut");
    write_text(job / "cut_2.png", "older edit");
    write_text(job / "mask_1.png", "mask");
    write_text(job / "info.json",
               R"({"id":"0123456789abcdef","src":"/a.png","cut":"/old","mask":"/m","w":1})");
    auto r = cutout_edit_save("0123456789ABCDEF", base64(kPng));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(fs::path(*r).parent_path(), job);
    EXPECT_EQ(read_text(*r), kPng);
    EXPECT_EQ(read_text(job / "info.json"), R"({"id":"0123456789abcdef","src":"/a.png","cut":")" +
                                                *r + R"(","mask":"/m","w":1})");
    EXPECT_FALSE(fs::exists(job / "cut_1.png"));
    EXPECT_FALSE(fs::exists(job / "cut_2.png"));
    EXPECT_TRUE(fs::exists(job / "mask_1.png"));

    for (const std::string& id :
         {std::string("0123456789abcde"), std::string("0123456789abcdeg"),
          std::string("fedcba9876543210"), std::string("../../../etc/pass")})
        EXPECT_EQ(cutout_edit_save(id, base64(kPng)).error(), "bad") << id;
    EXPECT_EQ(cutout_edit_save("0123456789abcdef", "no").error(), "bad");
}

TEST_F(CutoutSave, EditedCutWithoutUsableInfoStillSaves) {
    const fs::path job = data_root / "cutout" / "work" / "00000000000000aa";
    fs::create_directories(job);
    struct Case {
        std::optional<std::string> info;
        bool sweeps;
        std::optional<std::string> info_after;  // none: as it was
    } cases[] = {
        {std::nullopt, true, std::nullopt},
        {"not json", true, std::nullopt},
        {"null", true, std::string()},  // becomes {"cut": ...}
        {"[1,2]", false, std::nullopt},
    };
    for (const auto& c : cases) {
        fs::remove(job / "info.json");
        if (c.info) write_text(job / "info.json", *c.info);
        write_text(job / "cut_1.png", "old");
        auto r = cutout_edit_save("00000000000000aa", base64(kPng));
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(fs::exists(*r));
        EXPECT_EQ(!fs::exists(job / "cut_1.png"), c.sweeps) << c.info.value_or("none");
        if (c.info_after && c.info_after->empty()) {
            EXPECT_EQ(read_text(job / "info.json"), R"({"cut":")" + *r + R"("})");
        } else if (c.info) {
            EXPECT_EQ(read_text(job / "info.json"), *c.info);
        }
        for (const auto& e : fs::directory_iterator(job))
            if (e.path().filename().string().starts_with("cut_") && e.path() != fs::path(*r) &&
                c.sweeps)
                ADD_FAILURE() << e.path();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TEST_F(CutoutSave, UpscaleRunsTheEngineAndRelaysItsLines) {
    EXPECT_EQ(cutout_upscale(base64(kPng)).error(), "no_engine");
    script_engine("");
    EXPECT_EQ(cutout_upscale(base64(kPng)).error(), "no_model");
    EXPECT_EQ(cutout_upscale("data:image/png;base64," + base64(kPng)).error(), "read");

    struct Case {
        std::string body, want;
        int64_t w = 0, h = 0;
    } cases[] = {
        {"printf x > \"$3\"; echo 'P 0.5'; echo 'P nan'; echo 'P abc'; printf 'OK "
         "x\\t1024\\t768\\n'",
         "ok", 1024, 768},
        {"printf x > \"$3\"; printf 'OK x\\t1024\\n'", "ok", 1024, 0},
        {"printf 'OK x\\t1\\t1\\n'", "unknown"},
        {"echo 'ERR memory out of it'", "memory"},
        {"echo 'ERR model bad'", "model"},
        {"printf x > \"$3\"; echo 'ERR read no'; echo 'OK x\t2\t3'", "ok", 2, 3},
        {"exit 0", "unknown"},
    };
    for (const auto& c : cases) {
        // The script sits beside its upscale model.
        write_text(script_path().parent_path() / "upscale_2x.onnx", "m");
        script_engine(c.body);
        auto r = cutout_upscale(base64(kPng));
        ASSERT_EQ(r ? std::string("ok") : r.error(), c.want) << c.body;
        if (r) {
            EXPECT_EQ((*r)["w"], c.w);
            EXPECT_EQ((*r)["h"], c.h);
            EXPECT_TRUE(
                fs::path((*r)["path"].get<std::string>()).filename().string().starts_with("x2_"));
        }
    }
    auto ev = events("cutout-up-progress");
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].payload, json::parse(R"({"p":0.5})").value());
    EXPECT_TRUE(ev[1].payload["p"].is_null());
    EXPECT_EQ(ev[2].payload["p"], 0);
    EXPECT_NE(log_text().find("cutout x2: memory out of it"), std::string::npos);
    // The command line, and no input copy left in the temporary folder.
    std::string runs = read_text(runs_file());
    EXPECT_NE(runs.find("--upscale|" + (home / "tmp").string() + "/cv_up_"), std::string::npos);
    EXPECT_NE(runs.find("|--model|" + (script_path().parent_path() / "upscale_2x.onnx").string()),
              std::string::npos);
    for (const auto& e : fs::directory_iterator(home / "tmp")) ADD_FAILURE() << e.path();
}

TEST_F(CutoutSave, UpscaleFolderKeepsItsNewest) {
    const fs::path up = data_root / "cutout" / "up";
    for (int i = 0; i < 10; ++i) {
        write_text(up / ("x2_" + std::to_string(i) + ".png"), "x");
        set_time(up / ("x2_" + std::to_string(i) + ".png"), 1'600'000'000 + i);
    }
    write_text(script_path().parent_path() / "upscale_2x.onnx", "m");
    script_engine("ls \"" + up.string() + "\" | wc -l > '" + (home / "count").string() +
                  "'; printf x > \"$3\"; printf 'OK x\\t2\\t2\\n'");
    ASSERT_TRUE(cutout_upscale(base64(kPng)));
    EXPECT_EQ(std::stoi(read_text(home / "count")), 7);
    EXPECT_FALSE(fs::exists(up / "x2_2.png"));
    EXPECT_TRUE(fs::exists(up / "x2_3.png"));
}

// The own engine runs the upscale model: its colour is the model's (these
// test models answer the negative, which no resampling makes), its alpha
// enlarged beside it; a model of another shape is named in the log.
TEST_F(CutoutSave, OwnEngineEnlargesWithItsModel) {
    own_engine();
    install_model();
    fs::path pic = home / "p.png";
    test::make_picture(pic, 120, 80, 30, 20, 90, 60);
    EXPECT_EQ(cutout_upscale(base64(read_text(pic))).error(), "no_model");
    for (const char* kind : {"up_open", "up_tile8"}) {
        SCOPED_TRACE(kind);
        install_upscale_model(kind);
        auto r = cutout_upscale(base64(read_text(pic)));
        ASSERT_TRUE(r) << r.error() << log_text();
        EXPECT_EQ((*r)["w"], 240);
        EXPECT_EQ((*r)["h"], 160);
        const fs::path out = (*r)["path"].get<std::string>();
        auto c = test::count_pixels(out, 0, 0, 1, 1);
        EXPECT_EQ(c.w, 240);
        EXPECT_EQ(c.h, 160);
        EXPECT_EQ(c.opaque, 240L * 160);
        // The subject (200, 40, 150) at twice its place, as the model's negative.
        EXPECT_EQ(test::pixel_at(out, 120, 80), "55 215 105 255");
    }
    install_upscale_model("up_same");
    EXPECT_EQ(cutout_upscale(base64(read_text(pic))).error(), "model");
    EXPECT_NE(log_text().find("[1, 3, 8, 8] for [1, 3, 8, 8], not [1, 3, 16, 16]"),
              std::string::npos)
        << log_text();
}

// Upscales into the one folder at once each hand the model work files of their
// own: a shared name let one run read, or delete, the other's picture.
TEST_F(CutoutSave, EachUpscaleHasWorkFilesOfItsOwn) {
    own_engine();
    install_upscale_model("up_open");
    const fs::path bin = home / "node_bin", log = home / "node.log";
    fs::create_directories(bin);
    write_text(bin / "node",
               "#!/bin/sh\necho \"$2 $3\" >> '" + log.string() + "'\necho 'ERR model stand-in'\n");
    fs::permissions(bin / "node", fs::perms::owner_all);
    prepend_path(bin);
    fs::path pic = home / "p.png";
    test::make_picture(pic, 12, 8, 3, 2, 9, 6);
    const fs::path folder = home / "x2";
    fs::create_directories(folder);
    for (const char* name : {"a.png", "b.png"}) {
        auto run = run_engine_lines(*find_cutout_engine(),
                                    {"--upscale", pic.string(), (folder / name).string(), "--model",
                                     (data_root / "models" / kUpscaleModelName).string()},
                                    [](std::string_view) {});
        ASSERT_TRUE(run.started);
    }
    std::istringstream lines(read_text(log));
    std::set<std::string> files;
    for (std::string a, b; lines >> a >> b;) {
        files.insert(a);
        files.insert(b);
        EXPECT_EQ(fs::path(a).parent_path(), folder);
    }
    EXPECT_EQ(files.size(), 4u) << read_text(log);
    EXPECT_FALSE(fs::exists(folder / ".a.png.upscale_in.f32"));  // gone after the run
}

}  // namespace
}  // namespace cv::cutout
