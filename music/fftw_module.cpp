// libcv_sound_dsp.so: FFTW3 (single precision) behind the DspApi table.
#include <fftw3.h>

#include <mutex>
#include <vector>

#include "music/dsp_api.h"

namespace {

std::mutex& planner_lock() {
    static std::mutex m;
    return m;
}

void* plan_forward(int n) {
    if (n <= 0) return nullptr;
    // The plan is made on a scratch buffer; FFTW_UNALIGNED lets it run on
    // any caller's buffer through the new-array execute call.
    std::vector<std::complex<float>> scratch(static_cast<size_t>(n));
    auto* p = reinterpret_cast<fftwf_complex*>(scratch.data());
    std::lock_guard lock(planner_lock());
    return fftwf_plan_dft_1d(n, p, p, FFTW_FORWARD, FFTW_ESTIMATE | FFTW_UNALIGNED);
}

void run(void* plan, std::complex<float>* data) {
    auto* p = reinterpret_cast<fftwf_complex*>(data);
    fftwf_execute_dft(static_cast<fftwf_plan>(plan), p, p);
}

void free_plan(void* plan) {
    if (!plan) return;
    std::lock_guard lock(planner_lock());
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan));
}

const cv::music::DspApi kApi{&plan_forward, &run, &free_plan};

}  // namespace

extern "C" __attribute__((visibility("default"))) const cv::music::DspApi* cv_sound_dsp() {
    return &kApi;
}
