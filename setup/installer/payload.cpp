#include "setup/installer/payload.h"

#include <lzma.h>

#include <cstring>

namespace cv::setup {

namespace {

constexpr std::string_view kTailMagic = "CVSETUP1";
constexpr size_t kReadBuffer = 8192;
// The decoded bytes go out in large blocks: one write per block.
constexpr size_t kDecodeBuffer = 256 << 10;
// The ONNX runtime's folder brings some forty files of its own.
constexpr int kMaxFiles = 256;

void put_le(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint64_t get_le(std::string_view in, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[at + i]);
    return v;
}

uint64_t crc64_of(std::string_view a, std::string_view b) {
    uint64_t crc = lzma_crc64(reinterpret_cast<const uint8_t*>(a.data()), a.size(), 0);
    return lzma_crc64(reinterpret_cast<const uint8_t*>(b.data()), b.size(), crc);
}

std::string lzma_text(lzma_ret r) {
    switch (r) {
        case LZMA_FORMAT_ERROR:
            return "это не поток XZ";
        case LZMA_OPTIONS_ERROR:
            return "неподдерживаемые параметры XZ";
        case LZMA_DATA_ERROR:
            return "данные XZ повреждены";
        case LZMA_BUF_ERROR:
            return "поток XZ обрезан";
        case LZMA_MEM_ERROR:
            return "не хватает памяти";
        case LZMA_MEMLIMIT_ERROR:
            return "не хватает памяти";
        case LZMA_UNSUPPORTED_CHECK:
            return "неподдерживаемая проверка XZ";
        default:
            return "ошибка XZ " + std::to_string(static_cast<int>(r));
    }
}

}  // namespace

std::string payload_info_text(const Payload& payload) {
    return json::encode(payload) + "\r\n";
}

Result<Payload> parse_payload_info(std::string_view text) {
    auto p = json::decode_text<Payload>(text);
    if (!p) return fail("payload/info.json: " + p.error());
    return p;
}

std::string payload_tail_bytes(std::string_view stream, std::string_view info,
                               std::string_view uninstaller) {
    std::string tail(kTailMagic);
    put_le(tail, stream.size(), 8);
    put_le(tail, info.size(), 8);
    put_le(tail, uninstaller.size(), 8);
    put_le(tail, crc64_of(info, uninstaller), 8);
    tail += kTailMagic;
    return tail;
}

Result<PayloadImage> find_payload(std::string_view file) {
    if (file.size() < kPayloadTailBytes) return fail("нет данных установки");
    std::string_view tail = file.substr(file.size() - kPayloadTailBytes);
    if (tail.substr(0, 8) != kTailMagic || tail.substr(40, 8) != kTailMagic)
        return fail("нет данных установки в конце файла");
    uint64_t stream = get_le(tail, 8, 8), info = get_le(tail, 16, 8),
             uninstaller = get_le(tail, 24, 8);
    uint64_t body = file.size() - kPayloadTailBytes;
    if (stream > body || info > body - stream || uninstaller > body - stream - info)
        return fail("неверные размеры данных установки");
    size_t at = body - stream - info - uninstaller;
    PayloadImage image{file.substr(at, stream), file.substr(at + stream, info),
                       file.substr(at + stream + info, uninstaller)};
    if (crc64_of(image.info, image.uninstaller) != get_le(tail, 32, 8))
        return fail("контрольная сумма данных установки не сходится");
    return image;
}

bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool is_archive_name(std::string_view name) {
    if (name.empty() || name.size() > 255) return false;
    size_t start = 0;
    for (;;) {
        size_t slash = name.find('/', start);
        if (!is_plain_file_name(name.substr(start, slash - start))) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::string archive_files(const std::vector<PackedFile>& files) {
    std::string out;
    for (const auto& f : files) {
        put_le(out, f.name.size(), 4);
        out += f.name;
        put_le(out, f.mode, 4);
        put_le(out, f.bytes.size(), 8);
        out += f.bytes;
    }
    put_le(out, 0, 4);
    return out;
}

Result<std::string> xz_compress(std::string_view data) {
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, 6)) return fail("lzma preset");
    opt.dict_size = 64u << 20;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    if (auto r = lzma_stream_encoder(&strm, filters, LZMA_CHECK_CRC64); r != LZMA_OK)
        return fail(lzma_text(r));
    std::string out;
    out.resize(data.size() / 2 + 4096);
    strm.next_in = reinterpret_cast<const uint8_t*>(data.data());
    strm.avail_in = data.size();
    size_t done = 0;
    for (;;) {
        if (done == out.size()) out.resize(out.size() * 2);
        strm.next_out = reinterpret_cast<uint8_t*>(out.data() + done);
        strm.avail_out = out.size() - done;
        lzma_ret r = lzma_code(&strm, LZMA_FINISH);
        done = out.size() - strm.avail_out;
        if (r == LZMA_STREAM_END) break;
        if (r != LZMA_OK) {
            lzma_end(&strm);
            return fail(lzma_text(r));
        }
    }
    lzma_end(&strm);
    out.resize(done);
    return out;
}

Status xz_decode(std::string_view stream, const ByteOut& out) {
    lzma_stream strm = LZMA_STREAM_INIT;
    // No LZMA_CONCATENATED: the stream ends at its footer, and what follows
    // is refused below.
    if (auto r = lzma_stream_decoder(&strm, UINT64_MAX, 0); r != LZMA_OK) return fail(lzma_text(r));
    struct End {
        lzma_stream* s;
        ~End() { lzma_end(s); }
    } end{&strm};
    std::vector<uint8_t> buffer(kDecodeBuffer);
    size_t offset = 0;
    for (;;) {
        if (strm.avail_in == 0 && offset < stream.size()) {
            size_t n = std::min(kReadBuffer, stream.size() - offset);
            strm.next_in = reinterpret_cast<const uint8_t*>(stream.data() + offset);
            strm.avail_in = n;
            offset += n;
        }
        strm.next_out = buffer.data();
        strm.avail_out = buffer.size();
        lzma_ret r = lzma_code(&strm, offset == stream.size() ? LZMA_FINISH : LZMA_RUN);
        size_t produced = buffer.size() - strm.avail_out;
        if (produced > 0)
            if (auto w = out(std::string_view(reinterpret_cast<char*>(buffer.data()), produced));
                !w)
                return w;
        if (r == LZMA_STREAM_END) {
            if (strm.avail_in != 0 || offset != stream.size())
                return fail("лишние данные после потока XZ");
            return {};
        }
        if (r != LZMA_OK) return fail(lzma_text(r));
    }
}

Status ArchiveReader::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        auto take_field = [&](size_t width) {
            size_t n = std::min(width - field.size(), bytes.size());
            field.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
            return field.size() == width;
        };
        switch (step) {
            case Step::name_len:
                if (!take_field(4)) break;
                name_len = static_cast<uint32_t>(get_le(field, 0, 4));
                field.clear();
                if (name_len == 0) {
                    if (files == 0) return fail("в архиве нет файлов");
                    step = Step::done;
                    break;
                }
                if (name_len > 255) return fail("неверное имя файла в архиве");
                name.clear();
                step = Step::name;
                break;
            case Step::name: {
                size_t n = std::min<size_t>(name_len - name.size(), bytes.size());
                name.append(bytes.substr(0, n));
                bytes.remove_prefix(n);
                if (name.size() < name_len) break;
                if (!is_archive_name(name)) return fail("неверное имя файла в архиве");
                if (files == 0 && name != kProgramFile) return fail("архив без программы");
                if (++files > kMaxFiles) return fail("слишком много файлов в архиве");
                step = Step::mode;
                break;
            }
            case Step::mode:
                if (!take_field(4)) break;
                mode = static_cast<uint32_t>(get_le(field, 0, 4)) & 0777;
                field.clear();
                step = Step::size;
                break;
            case Step::size:
                if (!take_field(8)) break;
                left = get_le(field, 0, 8);
                field.clear();
                if (auto o = open_file(name, mode); !o) return o;
                step = Step::data;
                if (left == 0) {
                    if (auto c = close_file(); !c) return c;
                    step = Step::name_len;
                }
                break;
            case Step::data: {
                size_t n = static_cast<size_t>(std::min<uint64_t>(left, bytes.size()));
                if (auto w = write(bytes.substr(0, n)); !w) return w;
                bytes.remove_prefix(n);
                left -= n;
                if (left == 0) {
                    if (auto c = close_file(); !c) return c;
                    step = Step::name_len;
                }
                break;
            }
            case Step::done:
                return fail("лишние данные в архиве");
        }
    }
    return {};
}

Status ArchiveReader::finish() const {
    if (step != Step::done) return fail("архив обрезан");
    return {};
}

}  // namespace cv::setup
