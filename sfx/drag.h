#pragma once
// Dragging a sound out of the program: prepare_drag_sequence makes the file
// to hand over (the sound, its cloud copy with a readable name, or a crop of
// a region), marks the drag waiting and starts one drag thread; the front
// end then confirms (the pointer moved with the button held) or cancels (the
// button came up first). The thread waits at most 10 s, runs the desktop's
// drag (platform/file_drag.h), emits "cv-drag-done" and deletes a crop that
// was never dragged. Lines beginning ">>> " go to standard output.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"

namespace cv::sfx {

struct DragRequest {
    std::string path;
    std::optional<double> crop_start;     // seconds
    std::optional<double> crop_duration;  // seconds
    std::optional<std::string> target_name;
};

// The first half, in the order of the page's calls (the dispatcher runs it
// before the preparation is handed to a worker, so a confirm_drag sent after
// it counts): the drag is waiting, and every older drag thread retires.
// Answers the preparation's generation. Memory only.
uint64_t begin_drag_preparation();

// The rest, off the command thread: answers after the crop is written (or
// ffmpeg has ended) and the drag thread of `generation` runs. A missing
// source starts nothing and answers "Файл не найден" (one that can't be
// looked at, "Файл не открывается: <why>"); a pipe, socket or device in its
// place answers "not a regular file: ..."; a crop that neither the own
// decoder nor ffmpeg made answers "Кусок не вырезан: <own>; ffmpeg: <its
// last line>" and starts nothing (the page then drags the whole file). Each
// of these ends the waiting unless a newer preparation took over.
Status prepare_drag_sequence(const DragRequest& request, const std::string& window,
                             uint64_t generation);
// Both halves at once (tests, callers on their own thread).
Status prepare_drag_sequence(const DragRequest& request, const std::string& window);
// Waiting (1) becomes confirmed (2); any other state stays.
void confirm_drag();
// Any state becomes cancelled (3).
void cancel_drag();

// 0 idle, 1 waiting, 2 confirmed, 3 cancelled.
uint8_t drag_state();

// The own crop's fallback: `ffmpeg` beside the program, else from PATH,
// given at most this long.
inline constexpr std::chrono::seconds kCropToolTimeout{120};

// Tests: the program run for the fallback crop and its time-out, the wait
// for a confirmation (10 s), and a wait until every drag thread has ended.
void set_crop_tool_for_tests(std::optional<std::string> program, std::chrono::milliseconds timeout);
void set_drag_wait_for_tests(std::chrono::milliseconds wait);
bool wait_drag_threads_idle(std::chrono::milliseconds limit);

}  // namespace cv::sfx
