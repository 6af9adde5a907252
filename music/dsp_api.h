#pragma once
// The table libcv_sound_dsp.so answers (FFTW3, single precision); only
// music/dsp.cpp and the module include it.
#include <complex>

namespace cv::music {

struct DspApi {
    // An in-place forward complex transform of `n` points for buffers of any
    // alignment; null when FFTW cannot plan it. Planning and freeing run
    // under the module's one planner lock (FFTW's planner is not
    // thread-safe); running a plan is safe from many threads at once.
    void* (*plan_forward)(int n);
    void (*run)(void* plan, std::complex<float>* data);
    void (*free_plan)(void* plan);
};

}  // namespace cv::music

extern "C" const cv::music::DspApi* cv_sound_dsp();
