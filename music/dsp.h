#pragma once
// Forward FFTs on FFTW3, whose library is a module loaded on first use
// (libcv_sound_dsp.so): nothing here includes an FFTW header.
#include <complex>
#include <span>

#include "core/result.h"

namespace cv::music {

// One plan of an in-place forward transform, X[k] = sum x[j] e^(-2 pi i jk/n),
// unnormalised. Making and dropping a plan takes the planner lock; run() may
// be called from any thread, also on one plan from several threads.
class ForwardFft {
  public:
    static Result<ForwardFft> make(int n);
    ForwardFft(ForwardFft&& other) noexcept;
    ForwardFft& operator=(ForwardFft&&) = delete;
    ForwardFft(const ForwardFft&) = delete;
    ~ForwardFft();
    int size() const { return n_; }
    // `data` holds size() values.
    void run(std::span<std::complex<float>> data) const;

  private:
    ForwardFft(void* plan, int n) : plan_(plan), n_(n) {}
    void* plan_ = nullptr;
    int n_ = 0;
};

}  // namespace cv::music
