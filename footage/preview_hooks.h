#pragma once
// Where the footage library calls into the previews, which build on it: the
// previews install these once at start-up (the composition root). Until
// then each call does nothing and the engine counts as absent.
namespace cv::footage {

struct PreviewHooks {
    void (*wake_worker)() = nullptr;       // new or changed items to prepare
    bool (*engine_available)() = nullptr;  // looked for anew on every call
    void (*start_worker)() = nullptr;      // once the cache has been counted
    void (*start_service_guard)() = nullptr;
};

void set_preview_hooks(const PreviewHooks& hooks);

void preview_wakeup();
bool preview_engine_available();
void start_preview_worker();
void start_preview_service_guard();

}  // namespace cv::footage
