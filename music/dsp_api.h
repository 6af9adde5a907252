#pragma once
// The table libcv_sound_dsp.so answers (FFTW3, single precision); only
// music/dsp.cpp and the module include it.
#include <complex>
#include <cstddef>

namespace cv::music {

struct DspApi {
    // An out-of-place forward transform of `n` real points into n / 2 + 1
    // complex bins (the rest of the spectrum mirrors them), between buffers
    // from alloc(); null when FFTW cannot plan it. Planning and
    // freeing run under the module's one planner lock (FFTW's planner is not
    // thread-safe); running a plan is safe from many threads at once.
    void* (*plan_forward)(int n);
    void (*run)(void* plan, float* in, std::complex<float>* out);
    void (*free_plan)(void* plan);
    // Buffers of `bytes` aligned as FFTW's SIMD code wants them.
    void* (*alloc)(size_t bytes);
    void (*release)(void* buffer);
};

}  // namespace cv::music

extern "C" const cv::music::DspApi* cv_sound_dsp();
