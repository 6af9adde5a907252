#include "aisearch/models.h"

#include <sys/stat.h>

#include <initializer_list>
#include <system_error>

#include "aisearch/service.h"
#include "core/folders.h"
#include "modules/helper.h"
#include "platform/process.h"

namespace cv::aisearch {

namespace fs = std::filesystem;

namespace {
bool any_exists(const fs::path& dir, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        std::error_code ec;
        if (fs::exists(dir / name, ec)) return true;
    }
    return false;
}
}  // namespace

bool clap_models_present() {
    auto root = studio_data_dir();
    if (!root) return false;
    const fs::path models = *root / "models";
    return any_exists(models, {"clap_audio_int8.onnx", "clap_audio.onnx"}) &&
           any_exists(models, {"clap_text_int8.onnx", "clap_text.onnx"}) &&
           any_exists(models, {"clap.json"}) && any_exists(models, {"clap_mel.npy"}) &&
           any_exists(models, {"clap_labels.npz"}) &&
           any_exists(models / "clap_tok", {"tokenizer.json"});
}

std::optional<fs::path> ai_cache_dir() {
    auto root = studio_data_dir();
    if (!root) return std::nullopt;
    return *root / "cache" / "sfx";
}

bool sfx_ai_available() {
    return search_service_command().has_value() && clap_models_present();
}

uint64_t sfx_ai_cache_size() {
    auto dir = ai_cache_dir();
    if (!dir) return 0;
    std::error_code ec;
    uint64_t total = 0;
    for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
        // The entry's own size, as the listing reports it: a folder (or a
        // link) is not followed into.
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) total += static_cast<uint64_t>(st.st_size);
    }
    return total;
}

Status sfx_ai_clear() {
    Status outcome;
    // The cache goes while the slot is held, so a request arriving meanwhile
    // starts its new service only on an empty cache.
    stop_search_service([&] {
        auto dir = ai_cache_dir();
        if (!dir) return;
        std::error_code ec;
        auto st = fs::symlink_status(*dir, ec);
        if (ec || !fs::exists(st)) return;
        fs::remove_all(*dir, ec);
        if (ec) outcome = fail(platform::os_error_text(ec.value()));
    });
    return outcome;
}

}  // namespace cv::aisearch
