#pragma once
// What the installer carries inside its own file, appended to the program
// by the build:
//
//   [ program stream | payload/info.json | uninstaller image | tail ]
//
// The program stream is one XZ stream (one block, LZMA2 with a 64 MiB
// dictionary, CRC64 check) whose content is the program's files in a small
// archive of ours: for each file its name (a plain file name), its mode and
// its bytes, the program itself first, then the modules it loads on first
// use; a zero name length ends it. The tail (48 bytes) says where each part
// starts and carries a CRC64 of the record and the uninstaller image, which
// the stream's own checks don't cover.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace cv::setup {

// The installed program's file and the uninstaller's, in the install folder.
inline constexpr const char* kProgramFile = "corvanta_studio";
inline constexpr const char* kUninstallerFile = "uninstall";

// payload/info.json.
struct Payload {
    std::string version;
    uint64_t exe_bytes = 0;  // the stream's decoded length
};
inline auto json_record(Payload*) {
    using namespace json;
    using P = Payload;
    return record<P>("Payload", field("version", &P::version, required),
                     field("exe_bytes", &P::exe_bytes, required));
}

// {"version":"…","exe_bytes":N} and CR LF.
std::string payload_info_text(const Payload& payload);
// Errors begin with "payload/info.json: ".
Result<Payload> parse_payload_info(std::string_view text);

struct PayloadImage {
    std::string_view stream;
    std::string_view info;
    std::string_view uninstaller;
};

inline constexpr size_t kPayloadTailBytes = 48;
// The bytes the build appends to the installer program.
std::string payload_tail_bytes(std::string_view stream, std::string_view info,
                               std::string_view uninstaller);
// The parts of a whole installer file; an error when its end is no sound
// tail (nothing appended, a byte appended or changed after the build).
Result<PayloadImage> find_payload(std::string_view file);

// ---- the archive inside the stream ----------------------------------------

struct PackedFile {
    std::string name;  // an archive name (is_archive_name)
    uint32_t mode = 0644;
    std::string bytes;
};
std::string archive_files(const std::vector<PackedFile>& files);
// A plain file name: not empty, at most 255 bytes, no "/" or NUL, not "."
// or "..".
bool is_plain_file_name(std::string_view name);
// A name the archive may carry: at most 255 bytes, plain file names joined
// by "/" (a file in a folder of the program's, "onnx/cutout_mask.mjs").
bool is_archive_name(std::string_view name);

// ---- XZ -------------------------------------------------------------------

// One block, LZMA2 with a 64 MiB dictionary (preset 6 otherwise), CRC64.
Result<std::string> xz_compress(std::string_view data);

// Decodes a whole XZ stream, reading it 8,192 bytes at a time, handing the
// decoded bytes to `out` in order. Everything the format defines is checked
// (liblzma: header and footer, block headers and checks, index); any byte
// after the footer is an error. A failure of `out` ends decoding with its text.
using ByteOut = std::function<Status(std::string_view bytes)>;
Status xz_decode(std::string_view stream, const ByteOut& out);

// Splits the archive's bytes into files as they arrive. `open_file` is
// called at each file's start (name already checked), `write` with its
// bytes, `close_file` at its end; `finish` checks that the archive ended
// cleanly. At most 64 files; the first must be the program.
struct ArchiveReader {
    std::function<Status(const std::string& name, uint32_t mode)> open_file;
    std::function<Status(std::string_view bytes)> write;
    std::function<Status()> close_file;

    Status feed(std::string_view bytes);
    Status finish() const;

    // Parser state.
    enum class Step { name_len, name, mode, size, data, done } step = Step::name_len;
    std::string field;  // bytes of the current header field
    uint32_t name_len = 0;
    std::string name;
    uint32_t mode = 0;
    uint64_t left = 0;
    int files = 0;
};

}  // namespace cv::setup
