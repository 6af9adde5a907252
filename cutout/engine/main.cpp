// The program's own cut-out engine, for systems the helper program has no
// build for. It speaks the helper engine's command lines and lines:
//   <picture> <job folder> --model <model>       cut.png and mask.png
//   --upscale <input> <output> --model <model>   a 2x enlargement (Lanczos)
// and prints "P <fraction>", then "OK <fields>" or "ERR <code> <text>".
// The model file is required like the helper's, but its bytes are not read.
#include <vips/vips.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cutout/engine/mask.h"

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

int run_cut(const std::string& source, const fs::path& folder) {
    Image image;
    if (!load_rgba(source, image)) return fail("read", vips_message());
    say("P 0.1");
    const int w = image.p->Xsize, h = image.p->Ysize;
    size_t size = 0;
    void* raw = vips_image_write_to_memory(image.p, &size);
    if (!raw) return fail("read", vips_message());
    std::unique_ptr<uint8_t, void (*)(void*)> pixels(static_cast<uint8_t*>(raw), g_free);
    say("P 0.35");
    auto cut = cut_mask(pixels.get(), w, h);
    say("P 0.6");
    size_t kept = 0;
    const size_t count = size_t(w) * size_t(h);
    for (size_t i = 0; i < count; ++i) {
        if (cut.mask[i] < pixels.get()[i * 4 + 3]) pixels.get()[i * 4 + 3] = cut.mask[i];
        if (pixels.get()[i * 4 + 3] >= 128) ++kept;
    }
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
    if (!save_png(cut_image.p, folder / "cut.png")) return fail("unknown", vips_message());
    say("P 0.85");
    if (!save_png(mask_image.p, folder / "mask.png")) return fail("unknown", vips_message());
    say("P 1");
    const auto& b = cut.box;
    say("OK cut\t" + std::to_string(w) + "\t" + std::to_string(h) + "\t" + std::to_string(b.left) +
        "\t" + std::to_string(b.top) + "\t" + std::to_string(b.right) + "\t" +
        std::to_string(b.bottom));
    return 0;
}

int run_upscale(const std::string& input, const fs::path& output) {
    Image image;
    if (!load_rgba(input, image)) return fail("read", vips_message());
    say("P 0.1");
    // Alpha is premultiplied around the resize, so clear pixels lend no colour.
    VipsImage* step = nullptr;
    if (vips_premultiply(image.p, &step, nullptr)) return fail("unknown", vips_message());
    image.reset(step);
    if (vips_resize(image.p, &step, 2.0, "kernel", VIPS_KERNEL_LANCZOS3, nullptr))
        return fail("memory", vips_message());
    image.reset(step);
    if (vips_unpremultiply(image.p, &step, nullptr)) return fail("unknown", vips_message());
    image.reset(step);
    if (vips_cast_uchar(image.p, &step, nullptr)) return fail("unknown", vips_message());
    image.reset(step);
    say("P 0.5");
    if (!save_png(image.p, output)) return fail("unknown", vips_message());
    say("P 1");
    say("OK x2\t" + std::to_string(image.p->Xsize) + "\t" + std::to_string(image.p->Ysize));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The helper's form with its leading engine word works too.
    if (!args.empty() && args.front() == "cutout") args.erase(args.begin());
    if (VIPS_INIT(argv[0])) return fail("unknown", "image library did not start");
    vips_concurrency_set(2);
    bool upscale = !args.empty() && args.front() == "--upscale";
    if (upscale) args.erase(args.begin());
    if (args.size() != 4 || args[2] != "--model")
        return fail("unknown", "usage: [--upscale] <in> <out> --model <model>");
    std::error_code ec;
    if (!fs::is_regular_file(args[3], ec)) return fail("model", "no model file");
    try {
        int rc = upscale ? run_upscale(args[0], args[1]) : run_cut(args[0], args[1]);
        vips_shutdown();
        return rc;
    } catch (const std::bad_alloc&) {
        return fail("memory", "out of memory");
    }
}
