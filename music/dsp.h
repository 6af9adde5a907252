#pragma once
// Forward FFTs on FFTW3, whose library is a module loaded on first use
// (libcv_sound_dsp.so): nothing here includes an FFTW header.
#include <complex>

#include "core/result.h"

namespace cv::music {

// A transform's input (n real values) and output (n / 2 + 1 bins), aligned
// for FFTW; null when memory ran out. Made only once a plan exists (the
// module is loaded).
class FftBuffers {
  public:
    explicit FftBuffers(int n);
    FftBuffers(const FftBuffers&) = delete;
    FftBuffers& operator=(const FftBuffers&) = delete;
    ~FftBuffers();
    float* in = nullptr;
    std::complex<float>* out = nullptr;
};

// One plan of a forward transform of real input, X[k] = sum x[j]
// e^(-2 pi i jk/n) for k = 0 .. n/2 (the upper half mirrors it), unnormalised. Making and dropping
// a plan takes the planner lock; run() may be called from any thread, also on one plan from several
// threads, each with buffers of its own.
class ForwardFft {
  public:
    static Result<ForwardFft> make(int n);
    ForwardFft(ForwardFft&& other) noexcept;
    ForwardFft& operator=(ForwardFft&&) = delete;
    ForwardFft(const ForwardFft&) = delete;
    ~ForwardFft();
    int size() const { return n_; }
    // buffers.in to buffers.out.
    void run(FftBuffers& buffers) const;

  private:
    ForwardFft(void* plan, int n) : plan_(plan), n_(n) {}
    void* plan_ = nullptr;
    int n_ = 0;
};

}  // namespace cv::music
