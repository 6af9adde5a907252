#pragma once
// The file list another program put on the clipboard. Read from the X11
// CLIPBOARD selection (text/uri-list, else GNOME's copied-files form) when
// a display is reachable; without one the clipboard holds no files.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::platform {

// Local paths in clipboard order; empty when there is no file list, no
// display, or the owner does not answer in time. Never fails.
std::vector<std::string> clipboard_file_paths();

// Local paths named by a text/uri-list (or x-special/gnome-copied-files)
// body: file:// addresses percent-decoded, comments, the "copy"/"cut" line
// and other schemes skipped.
std::vector<std::string> paths_from_uri_list(std::string_view text);

// Replaces the clipboard reader (tests); an empty hook restores it.
using ClipboardFilesHook = std::function<std::vector<std::string>()>;
void set_clipboard_files_hook(ClipboardFilesHook hook);

// ---- pictures ------------------------------------------------------------
//
// X11: the CLIPBOARD selection's "image/png" target, else "image/bmp" (a
// BMP file, whose bitmap after the 14-byte file header is the same block a
// Windows clipboard bitmap holds). Headless runs and tests may point
// CV_FAKE_CLIPBOARD at a folder instead: its "clipboard.png" or
// "clipboard.bmp" is the picture, and any change of the folder's entries is
// a clipboard change.

enum class ClipboardPictureForm { png, dib };
struct ClipboardPicture {
    ClipboardPictureForm form = ClipboardPictureForm::png;
    std::string bytes;  // PNG file bytes, or a bitmap info header with its pixels
};

// A number that changes whenever the clipboard's content changes (the
// selection's owner set or lost); 0 when nothing can be watched. Cheap:
// one connection for the process, no round trip to the owner.
uint64_t clipboard_change_count();
// The picture as the owner offers it; none when there is none, no display,
// or the owner does not answer in time.
std::optional<ClipboardPicture> clipboard_picture();

// PNG bytes of the clipboard's picture: a PNG as offered (not checked), a
// bitmap converted by dib_to_png. None when there is no usable picture.
std::optional<std::string> read_clipboard_png();

// A clipboard bitmap (info header, optional colour masks, pixels) as a PNG
// file: 24 or 32 bits a pixel, compression 0 or 3, rows bottom first for a
// positive height. None for any other layout or a block too short.
std::optional<std::string> dib_to_png(std::string_view dib);

// Replaces the picture side of the clipboard (tests); empty hooks restore it.
struct ClipboardPictureHooks {
    std::function<uint64_t()> change_count;
    std::function<std::optional<ClipboardPicture>()> picture;
};
void set_clipboard_picture_hooks(ClipboardPictureHooks hooks);

}  // namespace cv::platform
