#pragma once
// Taking the program's templates out of DaVinci Resolve.
namespace cv::effects {

// Removes what the program placed in the folder "Corvanta Studio" of each
// template kind (effects, generators, titles) of the templates folder the
// config names (else Resolve's own). The user's presets saved into DaVinci
// ("User Presets") stay. Failures are ignored; a kind whose folder cannot
// be found is skipped. Safe from any thread; takes no lock. Called by the
// tray's quit, by the uninstall command of the effects screen (under its
// own lock) and by anything else that takes the program out of Resolve.
void remove_effect_templates();

// The effects screen's removal: one at a time, on the calling thread.
void uninstall_effects_from_resolve();

}  // namespace cv::effects
