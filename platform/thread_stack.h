#pragma once
// The alternate signal stack of the calling thread, so a fatal signal's
// handler still runs when the thread's own stack has overflowed (the kernel
// keeps one per thread: one set up on the installing thread serves no
// other). Every thread the program starts calls this first; the stack is
// released when the thread ends. Safe to call more than once on one thread.

namespace cv::platform {

void install_thread_signal_stack();

}  // namespace cv::platform
