#include "setup/installer/payload.h"

#include <gtest/gtest.h>

namespace {

using namespace cv::setup;

TEST(PayloadInfo, WrittenCompactlyWithCrLf) {
    EXPECT_EQ(payload_info_text({"1.0.39", 67097088}),
              "{\"version\":\"1.0.39\",\"exe_bytes\":67097088}\r\n");
    EXPECT_EQ(payload_info_text({"1.0.39", 67097088}).size(), 43u);
}

TEST(PayloadInfo, ReadingAcceptsAndRefuses) {
    struct Case {
        const char* text;
        bool ok;
        const char* version;
        uint64_t bytes;
    };
    const Case cases[] = {
        {"{\"version\":\"1.0.39\",\"exe_bytes\":5}\r\n", true, "1.0.39", 5},
        {" { \"exe_bytes\" : 7 , \"version\" : \"2.0\" } ", true, "2.0", 7},
        {"{\"version\":\"1\",\"built\":\"2026-01-01\",\"exe_bytes\":0}", true, "1", 0},
        {"{\"version\":\"1\"}", false, "", 0},
        {"{\"version\":1,\"exe_bytes\":2}", false, "", 0},
        {"{\"version\":\"1\",\"exe_bytes\":-2}", false, "", 0},
        {"{\"version\":\"1\",\"exe_bytes\":2,\"exe_bytes\":3}", false, "", 0},
        {"[\"1\", 2, 3]", false, "", 0},
        {"", false, "", 0},
    };
    for (const auto& c : cases) {
        auto p = parse_payload_info(c.text);
        ASSERT_EQ(p.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(p->version, c.version);
            EXPECT_EQ(p->exe_bytes, c.bytes);
        } else {
            EXPECT_TRUE(p.error().starts_with("payload/info.json: ")) << p.error();
        }
    }
}

TEST(PayloadStream, HasTheShapeTheInstallerIsBuiltWith) {
    std::string data(300000, 'a');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) % 251);
    auto xz = xz_compress(data);
    ASSERT_TRUE(xz);
    const auto& s = *xz;
    ASSERT_GT(s.size(), 32u);
    EXPECT_EQ(s.substr(0, 6), std::string("\xFD"
                                          "7zXZ\0",
                                          6));
    EXPECT_EQ(s[7], '\x04');     // check type CRC64
    EXPECT_EQ(s[12], '\x02');    // block header: (2 + 1) * 4 = 12 bytes
    EXPECT_EQ(s[13] & 0xC0, 0);  // neither compressed nor uncompressed size
    EXPECT_EQ(s[14], '\x21');    // LZMA2
    EXPECT_EQ(s[16], '\x1C');    // 64 MiB dictionary
    EXPECT_EQ(s.substr(s.size() - 2), "YZ");

    std::string back;
    ASSERT_TRUE(xz_decode(s, [&](std::string_view b) -> cv::Status {
        back.append(b);
        return {};
    }));
    EXPECT_EQ(back, data);
}

TEST(PayloadStream, DamageIsRefused) {
    std::string data(100000, 'x');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 13);
    auto xz = xz_compress(data);
    ASSERT_TRUE(xz);
    auto flipped = [&](size_t at) {
        std::string s = *xz;
        s[at] ^= 0x01;
        return s;
    };
    const std::pair<const char*, std::string> cases[] = {
        {"a byte of the compressed data", flipped(xz->size() / 2)},
        {"a byte of the header", flipped(3)},
        {"the block check", flipped(xz->size() - 40)},
        {"one byte appended", *xz + std::string(1, '\0')},
        {"padding appended", *xz + std::string(4, '\0')},
        {"cut short", xz->substr(0, xz->size() - 1)},
        {"empty", ""},
    };
    for (const auto& [what, stream] : cases) {
        auto r = xz_decode(stream, [](std::string_view) -> cv::Status { return {}; });
        EXPECT_FALSE(r) << what;
    }
    // The sink's failure ends decoding with its text.
    auto r = xz_decode(*xz, [](std::string_view) -> cv::Status { return cv::fail("disk full"); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "disk full");
}

TEST(PayloadTail, FindsThePartsAndRefusesChanges) {
    const std::string program = "ELF...program...";
    const std::string stream = "STREAM", info = "{\"version\":\"1\",\"exe_bytes\":3}\r\n",
                      uninst = "UNINSTALLER";
    const std::string file =
        program + stream + info + uninst + payload_tail_bytes(stream, info, uninst);
    auto image = find_payload(file);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->stream, stream);
    EXPECT_EQ(image->info, info);
    EXPECT_EQ(image->uninstaller, uninst);

    auto changed = [&](size_t at) {
        std::string f = file;
        f[at] ^= 0x20;
        return f;
    };
    const std::pair<const char*, std::string> bad[] = {
        {"a byte appended", file + "x"},
        {"no payload", program},
        {"a byte of the record", changed(program.size() + stream.size() + 2)},
        {"a byte of the uninstaller", changed(file.size() - kPayloadTailBytes - 1)},
        {"a size in the tail", changed(file.size() - 40)},
    };
    for (const auto& [what, f] : bad) EXPECT_FALSE(find_payload(f)) << what;
}

struct Collected {
    std::vector<std::pair<std::string, uint32_t>> opened;
    std::string bytes;
    int closed = 0;
};

ArchiveReader collecting(Collected& c) {
    ArchiveReader r;
    r.open_file = [&c](const std::string& n, uint32_t m) -> cv::Status {
        c.opened.emplace_back(n, m);
        return {};
    };
    r.write = [&c](std::string_view b) -> cv::Status {
        c.bytes.append(b);
        return {};
    };
    r.close_file = [&c]() -> cv::Status {
        ++c.closed;
        return {};
    };
    return r;
}

TEST(PayloadArchive, SplitsFilesWhateverTheChunks) {
    const std::string a = archive_files({{kProgramFile, 0755, "PROGRAM"},
                                         {"libcv_x.so", 0755, std::string(20000, 'm')},
                                         {"empty", 0644, ""},
                                         {"onnx/node_modules/rt.so", 0644, "rt"}});
    for (size_t chunk : {size_t(1), size_t(3), size_t(8192), a.size()}) {
        Collected c;
        auto r = collecting(c);
        for (size_t i = 0; i < a.size(); i += chunk) ASSERT_TRUE(r.feed(a.substr(i, chunk)));
        ASSERT_TRUE(r.finish());
        ASSERT_EQ(c.opened.size(), 4u);
        EXPECT_EQ(c.opened[1], (std::pair<std::string, uint32_t>{"libcv_x.so", 0755}));
        EXPECT_EQ(c.opened[3], (std::pair<std::string, uint32_t>{"onnx/node_modules/rt.so", 0644}));
        EXPECT_EQ(c.closed, 4);
        EXPECT_EQ(c.bytes, "PROGRAM" + std::string(20000, 'm') + "rt");
    }
}

TEST(PayloadArchive, RefusesUnsafeOrBrokenArchives) {
    const std::string good = archive_files({{kProgramFile, 0755, "P"}});
    const std::pair<const char*, std::string> cases[] = {
        {"a path", archive_files({{kProgramFile, 0755, "P"}, {"../evil", 0644, "x"}})},
        {"a path up", archive_files({{kProgramFile, 0755, "P"}, {"a/../../b", 0644, "x"}})},
        {"a root path", archive_files({{kProgramFile, 0755, "P"}, {"/etc/x", 0644, "x"}})},
        {"an empty part", archive_files({{kProgramFile, 0755, "P"}, {"a//b", 0644, "x"}})},
        {"a folder", archive_files({{kProgramFile, 0755, "P"}, {"a/", 0644, "x"}})},
        {"a dot", archive_files({{kProgramFile, 0755, "P"}, {"a/./b", 0644, "x"}})},
        {"dot-dot", archive_files({{kProgramFile, 0755, "P"}, {"..", 0644, "x"}})},
        {"program not first", archive_files({{"libcv_x.so", 0755, "x"}})},
        {"no files", archive_files({})},
        {"bytes after the end", good + "z"},
        {"cut short", good.substr(0, good.size() - 2)},
    };
    for (const auto& [what, bytes] : cases) {
        Collected c;
        auto r = collecting(c);
        auto fed = r.feed(bytes);
        EXPECT_FALSE(fed && r.finish()) << what;
    }
}

}  // namespace
