#include "music/dsp.h"

#include <atomic>

#include "music/dsp_api.h"
#include "platform/lazy_module.h"

namespace cv::music {

namespace {

Result<const DspApi*> api() {
    static std::atomic<const DspApi*> loaded{nullptr};
    if (const DspApi* a = loaded.load(std::memory_order_acquire)) return a;
    auto table = platform::module_table<DspApi>("libcv_sound_dsp.so", "cv_sound_dsp");
    if (!table) return fail("the sound module cannot be loaded: " + table.error().detail);
    loaded.store(*table, std::memory_order_release);
    return *table;
}

}  // namespace

Result<ForwardFft> ForwardFft::make(int n) {
    auto a = api();
    if (!a) return fail(a.error());
    void* plan = (*a)->plan_forward(n);
    if (!plan) return fail("FFT plan failed");
    return ForwardFft(plan, n);
}

ForwardFft::ForwardFft(ForwardFft&& other) noexcept : plan_(other.plan_), n_(other.n_) {
    other.plan_ = nullptr;
}

ForwardFft::~ForwardFft() {
    if (plan_) (*api())->free_plan(plan_);
}

void ForwardFft::run(FftBuffers& b) const {
    (*api())->run(plan_, b.in, b.out);
}

// Only made once a plan exists, so the module is loaded.
FftBuffers::FftBuffers(int n) {
    in = static_cast<float*>((*api())->alloc(sizeof(float) * static_cast<size_t>(n)));
    out = static_cast<std::complex<float>*>(
        (*api())->alloc(sizeof(std::complex<float>) * static_cast<size_t>(n / 2 + 1)));
}

FftBuffers::~FftBuffers() {
    (*api())->release(in);
    (*api())->release(out);
}

}  // namespace cv::music
