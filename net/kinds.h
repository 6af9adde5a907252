#pragma once
// What a downloaded body is, told by its first bytes: a download of media,
// fonts, archives or models keeps only a body of the kind it asked for (a
// 200 with "{}" or an error page is never a sound).
#include <cstdint>
#include <string_view>

namespace cv::net {

enum class Kind : uint32_t {
    any = 0,
    wav = 1u << 0,
    mp3 = 1u << 1,  // an ID3 tag or an MPEG audio frame
    ogg = 1u << 2,
    flac = 1u << 3,
    matroska = 1u << 4,  // WebM and Matroska
    mp4 = 1u << 5,       // the ISO family: MP4, M4A, MOV
    aac = 1u << 6,       // ADTS
    zip = 1u << 7,
    xz = 1u << 8,
    gzip = 1u << 9,
    png = 1u << 10,
    jpeg = 1u << 11,
    webp = 1u << 12,
    gif = 1u << 13,
    font = 1u << 14,  // TrueType, OpenType, collections, WOFF, WOFF2
    onnx = 1u << 15,  // a protobuf model opening with its IR version
};

class Kinds {
  public:
    constexpr Kinds(Kind k = Kind::any) : bits_(static_cast<uint32_t>(k)) {}
    constexpr Kinds operator|(Kinds o) const { return Kinds(bits_ | o.bits_); }
    constexpr bool any() const { return bits_ == 0; }
    constexpr bool has(Kind k) const { return (bits_ & static_cast<uint32_t>(k)) != 0; }

  private:
    constexpr explicit Kinds(uint32_t bits) : bits_(bits) {}
    uint32_t bits_;
};
constexpr Kinds operator|(Kind a, Kind b) {
    return Kinds(a) | Kinds(b);
}

inline constexpr Kinds kAudio =
    Kind::wav | Kind::mp3 | Kind::ogg | Kind::flac | Kind::mp4 | Kind::aac | Kind::matroska;
inline constexpr Kinds kVideo = Kind::mp4 | Kind::matroska;
inline constexpr Kinds kImage = Kind::png | Kind::jpeg | Kind::webp | Kind::gif;

// The kind of `head` (the body's first bytes; 64 are enough), or Kind::any
// when it is none of them.
Kind kind_of(std::string_view head);
// Whether `head` is one of `kinds` (always, for Kind::any).
bool is_kind(std::string_view head, Kinds kinds);

}  // namespace cv::net
