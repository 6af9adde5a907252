#include "net/kinds.h"

namespace cv::net {

namespace {

bool at(std::string_view head, size_t offset, std::string_view magic) {
    return head.size() >= offset + magic.size() && head.substr(offset, magic.size()) == magic;
}

unsigned char byte(std::string_view head, size_t i) {
    return i < head.size() ? static_cast<unsigned char>(head[i]) : 0;
}

}  // namespace

Kind kind_of(std::string_view h) {
    using namespace std::string_view_literals;
    if (at(h, 0, "RIFF") && at(h, 8, "WAVE")) return Kind::wav;
    if (at(h, 0, "RIFF") && at(h, 8, "WEBP")) return Kind::webp;
    if (at(h, 0, "RF64") && at(h, 8, "WAVE")) return Kind::wav;
    if (at(h, 0, "ID3")) return Kind::mp3;
    if (at(h, 0, "OggS")) return Kind::ogg;
    if (at(h, 0, "fLaC")) return Kind::flac;
    if (at(h, 0, "\x1A\x45\xDF\xA3"sv)) return Kind::matroska;
    if (at(h, 4, "ftyp")) return Kind::mp4;
    if (at(h, 0, "PK\x03\x04"sv) || at(h, 0, "PK\x05\x06"sv)) return Kind::zip;
    if (at(h, 0,
           "\xFD"
           "7zXZ\x00"sv))
        return Kind::xz;
    if (at(h, 0, "\x1F\x8B"sv)) return Kind::gzip;
    if (at(h, 0, "\x89PNG\r\n\x1A\n"sv)) return Kind::png;
    if (at(h, 0, "\xFF\xD8\xFF"sv)) return Kind::jpeg;
    if (at(h, 0, "GIF87a") || at(h, 0, "GIF89a")) return Kind::gif;
    if (at(h, 0, "\x00\x01\x00\x00"sv) || at(h, 0, "OTTO") || at(h, 0, "true") ||
        at(h, 0, "ttcf") || at(h, 0, "wOFF") || at(h, 0, "wOF2"))
        return Kind::font;
    const unsigned char b0 = byte(h, 0), b1 = byte(h, 1);
    if (h.size() >= 2 && b0 == 0xFF && (b1 & 0xF6) == 0xF0) return Kind::aac;
    // An MPEG audio frame: the sync bits and a layer other than "reserved".
    if (h.size() >= 2 && b0 == 0xFF && (b1 & 0xE0) == 0xE0 && (b1 & 0x06) != 0) return Kind::mp3;
    // ModelProto's first field, ir_version (field 1, varint), then a small number.
    if (h.size() >= 2 && b0 == 0x08 && b1 > 0 && b1 < 0x40) return Kind::onnx;
    return Kind::any;
}

bool is_kind(std::string_view head, Kinds kinds) {
    if (kinds.any()) return true;
    const Kind k = kind_of(head);
    return k != Kind::any && kinds.has(k);
}

}  // namespace cv::net
