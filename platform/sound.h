#pragma once
// Playing a WAV file in the background.
#include <filesystem>
#include <functional>

#include "core/result.h"

namespace cv::platform {

// Starts playback and returns at once; the file must exist. Uses the first
// of pw-play, paplay and aplay found on PATH.
Status play_wav_async(const std::filesystem::path& file);

using SoundHook = std::function<Status(const std::filesystem::path&)>;
// Replaces the player with a recorder; an empty hook restores it.
void set_sound_hook(SoundHook hook);

}  // namespace cv::platform
