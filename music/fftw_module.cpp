// libcv_sound_dsp.so: FFTW3 (single precision) behind the DspApi table.
#include <fftw3.h>

#include <mutex>

#include "music/dsp_api.h"

namespace {

std::mutex& planner_lock() {
    static std::mutex m;
    return m;
}

void* plan_forward(int n) {
    if (n <= 0) return nullptr;
    // Planned on scratch buffers of fftwf_malloc's alignment; the caller's
    // buffers from alloc() share it, as the new-array execute call needs.
    float* in = fftwf_alloc_real(static_cast<size_t>(n));
    fftwf_complex* out = fftwf_alloc_complex(static_cast<size_t>(n / 2 + 1));
    fftwf_plan plan = nullptr;
    if (in && out) {
        std::lock_guard lock(planner_lock());
        plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
    }
    fftwf_free(in);
    fftwf_free(out);
    return plan;
}

void run(void* plan, float* in, std::complex<float>* out) {
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(plan), in, reinterpret_cast<fftwf_complex*>(out));
}

void free_plan(void* plan) {
    if (!plan) return;
    std::lock_guard lock(planner_lock());
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan));
}

void* alloc(size_t bytes) {
    return fftwf_malloc(bytes);
}

void release(void* buffer) {
    fftwf_free(buffer);
}

const cv::music::DspApi kApi{&plan_forward, &run, &free_plan, &alloc, &release};

}  // namespace

extern "C" __attribute__((visibility("default"))) const cv::music::DspApi* cv_sound_dsp() {
    return &kApi;
}
