#pragma once
// The drive presence service's memory (platform/presence.h) kept in the app
// data folder: which folders were mount points for each library folder when
// it was last read, so a drive unplugged while the program was closed is
// still known for one at the next start.
namespace cv {

// Points the presence service at "drive_mounts" in the app data folder and
// loads it, replacing what it held (every library's state load calls it,
// so a test's fresh home is a fresh start). Without an app data folder the
// memory lives in this process alone.
void open_drive_memory();

}  // namespace cv
