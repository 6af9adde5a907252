#include "resolve/notify.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/app_info.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/log.h"
#include "platform/notify.h"
#include "platform/sound.h"
#include "resolve/effects_assets.h"
#include "resolve/folders.h"

namespace cv::resolve {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSampleRate = 44100;
constexpr uint32_t kSamples = 71883;

void put_u16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}
void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// A sine tone that starts near half of full scale and decays to silence.
std::string make_tone(double frequency) {
    std::string wav;
    wav.reserve(44 + kSamples * 2);
    wav += "RIFF";
    put_u32(wav, 36 + kSamples * 2);
    wav += "WAVEfmt ";
    put_u32(wav, 16);
    put_u16(wav, 1);
    put_u16(wav, 1);
    put_u32(wav, kSampleRate);
    put_u32(wav, kSampleRate * 2);
    put_u16(wav, 2);
    put_u16(wav, 16);
    wav += "data";
    put_u32(wav, kSamples * 2);
    const double pi = 3.14159265358979323846;
    for (uint32_t i = 0; i < kSamples; ++i) {
        double left = 1.0 - static_cast<double>(i) / (kSamples - 1);
        double sample = 16422.0 * left * left * std::sin(2 * pi * frequency * i / kSampleRate);
        put_u16(wav, static_cast<uint16_t>(static_cast<int16_t>(std::lround(sample))));
    }
    return wav;
}

// Both writers of a sound file go through this lock, so a file is never
// played while another call is still replacing it.
std::mutex& sound_file_lock() {
    static std::mutex mu;
    return mu;
}

void play_sound(const std::string& sound) {
    const char* name = sound == "fail" ? "notify_fail.wav" : "notify_done.wav";
    std::string_view bytes = sound == "fail" ? fail_sound_wav() : done_sound_wav();
    auto root = studio_data_dir();
    if (!root) return;
    fs::path folder = *root / "notify";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return;
    fs::path path = folder / name;
    std::lock_guard lock(sound_file_lock());
    place_file(path, bytes);
    if (fs::is_regular_file(path, ec)) (void)platform::play_wav_async(path);
}

std::atomic<bool>& toast_app_registered() {
    static std::atomic<bool> flag{false};
    return flag;
}

void register_toast_app() {
    platform::NotificationApp app{kToastAppId, kProductName, ""};
    if (auto root = studio_data_dir()) {
        fs::path folder = *root / "notify";
        fs::path icon = folder / "icon.png";
        std::error_code ec;
        fs::create_directories(folder, ec);
        place_file(icon, notify_icon_png());
        if (fs::exists(icon, ec)) app.icon_path = icon.string();
    }
    (void)platform::register_notification_app(app);
}

}  // namespace

std::string_view done_sound_wav() {
    static const std::string wav = make_tone(880.0);
    return wav;
}

std::string_view fail_sound_wav() {
    static const std::string wav = make_tone(330.0);
    return wav;
}

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) continue;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (c == 0xc2 && i + 1 < text.size()) {
            unsigned char next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                ++i;
                continue;
            }
        }
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += static_cast<char>(c);
        }
    }
    return out;
}

std::string folder_address(std::string_view folder) {
    std::string path(folder);
    for (char& c : path)
        if (c == '\\') c = '/';
    while (!path.empty() && path.back() == '/') path.pop_back();
    // A POSIX path brings its own leading slash; "file:///" already has it.
    size_t start = 0;
    while (start < path.size() && path[start] == '/') ++start;
    std::string out = "file:///";
    static const char* hex = "0123456789ABCDEF";
    for (size_t i = start; i < path.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (std::isalnum(c) && c < 0x80) {
            out += static_cast<char>(c);
        } else if (c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == ':') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        }
    }
    if (start < path.size()) out += '/';
    return out;
}

std::string toast_document(const ToastRequest& request) {
    std::string address = request.folder ? xml_escape(folder_address(*request.folder)) : "";
    std::string doc = "<toast";
    if (request.folder) doc += " activationType=\"protocol\" launch=\"" + address + "\"";
    doc += "><visual><binding template=\"ToastGeneric\"><text>";
    doc += xml_escape(request.title);
    doc += "</text><text>";
    doc += xml_escape(request.body);
    doc += "</text>";
    if (!request.sub.empty())
        doc += "<text placement=\"attribution\">" + xml_escape(request.sub) + "</text>";
    doc += "</binding></visual>";
    if (request.folder) {
        std::string caption = request.btn.empty() ? "Открыть папку" : request.btn;
        doc += "<actions><action content=\"" + xml_escape(caption) +
               "\" activationType=\"protocol\" arguments=\"" + address + "\"/></actions>";
    }
    doc += "<audio silent=\"true\"/></toast>";
    return doc;
}

void show_toast(ToastRequest request) {
    // Exactly one thread registers; the others do not wait for it.
    if (!toast_app_registered().exchange(true)) register_toast_app();

    platform::DesktopNotification note;
    note.app_id = kToastAppId;
    note.document = toast_document(request);
    note.title = request.title;
    note.body = request.body;
    note.sub = request.sub;
    if (request.folder) {
        note.open_url = folder_address(*request.folder);
        note.button = request.btn.empty() ? "Открыть папку" : request.btn;
    }
    if (auto shown = platform::show_notification(note); !shown)
        app_log("notify: уведомление Windows не показалось: " + shown.error());
}

void notify_show(const NotifyShowArgs& args) {
    if (args.sound) play_sound(*args.sound);
    if (!args.popup) return;
    ToastRequest request;
    request.title = args.title;
    request.body = args.body;
    request.sub = args.sub.value_or("");
    request.btn = args.btn.value_or("");
    if (args.folder) {
        std::error_code ec;
        if (fs::is_directory(fs::path(std::string(*args.folder)), ec))
            request.folder = *args.folder;
    }
    try {
        std::thread(show_toast, std::move(request)).detach();
    } catch (const std::system_error& e) {
        app_log(std::string("notify: поток уведомления не запустился: ") + e.what());
    }
}

}  // namespace cv::resolve
