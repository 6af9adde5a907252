#pragma once
// Earlier builds stored every sound key lower-cased, so "A.wav" and "a.wav"
// shared their statistics, collections, tags, kinds, names and trims. Keys
// now compare byte for byte; the first load of any sound store in a profile
// moves the stored keys to the file each one stands for:
//  - a key that folds from exactly one present file moves to that file's key;
//  - a key that folds from two or more present files goes to none of them:
//    its entry is kept in sfx_keys.json ("folded") and the log says so (the
//    durations cache, only a cache, drops it);
//  - a key no present file folds to (a drive not plugged in, an effect's
//    id) stays as it is.
// A source that can't be read at that load (its drive unplugged, not
// there, not listable) is not done: it is kept in sfx_keys.json
// ("pending") and its keys move at the first load that finds it readable,
// in this run or a later one; a key that is already the exact key of a
// sound of a source done before (moved then, or made since) stays.
// sfx_keys.json ("keys": "exact") marks a profile whose stores hold exact
// keys; it is written by the move, or at once when there is no store yet.
namespace cv::sfx {

// Runs the move once per profile and process (again while a source
// waits, once it can be read); every loader of a sound
// store calls it first. Other threads wait for a move under way; calls the
// move itself makes (on its own thread) return at once.
void ensure_exact_sound_keys();

inline constexpr const char* kSoundKeysFile = "sfx_keys.json";

}  // namespace cv::sfx
