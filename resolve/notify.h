#pragma once
// Render and status notifications: the two built-in sounds and the desktop
// toast that notify_show gives, and the toast document with its folder
// address. Sounds and the toast icon live in <data root>/notify.
#include <optional>
#include <string>
#include <string_view>

#include "core/bounded.h"
#include "core/json.h"

namespace cv::resolve {

inline constexpr const char* kToastAppId = "com.dravell.corvantastudio";

struct NotifyShowArgs {
    NameText title;
    MessageText body;
    std::optional<NameText> sub;
    std::optional<PathText> folder;
    bool popup = false;
    std::optional<NameText> sound;  // "fail" plays the fail tone, any other text the done tone
    std::optional<NameText> btn;
};
// The `notify_show` arguments.
inline auto json_record(NotifyShowArgs*) {
    using namespace json;
    using A = NotifyShowArgs;
    return record<A>("NotifyShowArgs", field("title", &A::title, required),
                     field("body", &A::body, required), field("sub", &A::sub),
                     field("folder", &A::folder), field("popup", &A::popup, required),
                     field("sound", &A::sound), field("btn", &A::btn));
}

// Plays the chosen sound and starts a toast thread when `popup`; returns at
// once. Nothing of it fails towards the caller.
void notify_show(const NotifyShowArgs& args);

struct ToastRequest {
    std::string title;
    std::string body;
    std::string sub;                    // empty: no attribution line
    std::string btn;                    // empty: the default caption
    std::optional<std::string> folder;  // an existing folder, or none
};

// The body of one toast thread: registers the app identity on the first
// toast of the process, then shows the toast; failures are logged only.
void show_toast(ToastRequest request);

// Text safe as XML element text and inside double-quoted attributes:
// control characters dropped, the five specials escaped.
std::string xml_escape(std::string_view text);
// file:/// address of a folder, percent-encoded byte by byte, ending in "/".
std::string folder_address(std::string_view folder);
std::string toast_document(const ToastRequest& request);

// The built-in sounds: complete WAV files (mono, 16-bit, 44.1 kHz, 1.63 s).
std::string_view done_sound_wav();
std::string_view fail_sound_wav();

}  // namespace cv::resolve
