#pragma once
// Hands the footage library the inbox's entries (its threads, the stock
// route's direct state). Once, from the composition root, before any
// command runs.
namespace cv::inbox {

void install_footage_inbox();

}  // namespace cv::inbox
