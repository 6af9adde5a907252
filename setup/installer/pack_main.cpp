// Build step: the installer program with its payload appended.
//
//   cv_payload_pack --installer <bare program> --out <corvanta_setup>
//                   --version <v> --uninstaller <file> --program <file>
//                   [--file <file>]... [--root <folder> [--nested <path>]...]
//
// The program and the other files go into the stream under their own file
// names, the program first; a nested file under its path below the root
// (files of the program's own folders, "onnx/cutout_mask.mjs").
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "setup/installer/payload.h"

namespace {

namespace fs = std::filesystem;

bool read_whole(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

int usage(const char* why) {
    std::fprintf(stderr, "cv_payload_pack: %s\n", why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string installer, out, version, uninstaller, program;
    std::vector<std::string> files, nested;
    std::string root;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i], value = argv[i + 1];
        if (opt == "--installer")
            installer = value;
        else if (opt == "--out")
            out = value;
        else if (opt == "--version")
            version = value;
        else if (opt == "--uninstaller")
            uninstaller = value;
        else if (opt == "--program")
            program = value;
        else if (opt == "--file")
            files.push_back(value);
        else if (opt == "--root")
            root = value;
        else if (opt == "--nested")
            nested.push_back(value);
        else
            return usage(("unknown option " + opt).c_str());
    }
    if (installer.empty() || out.empty() || version.empty() || uninstaller.empty() ||
        program.empty())
        return usage("--installer, --out, --version, --uninstaller and --program are needed");

    std::vector<cv::setup::PackedFile> packed;
    packed.push_back({cv::setup::kProgramFile, 0755, {}});
    if (!read_whole(program, packed.back().bytes)) return usage(("cannot read " + program).c_str());
    for (const auto& f : files) {
        struct stat st {};
        cv::setup::PackedFile p{fs::path(f).filename().string(), 0644, {}};
        if (::stat(f.c_str(), &st) == 0 && (st.st_mode & 0111)) p.mode = 0755;
        if (!read_whole(f, p.bytes)) return usage(("cannot read " + f).c_str());
        packed.push_back(std::move(p));
    }
    if (!nested.empty() && root.empty()) return usage("--nested needs --root");
    for (const auto& name : nested) {
        if (!cv::setup::is_archive_name(name))
            return usage(("not an archive name: " + name).c_str());
        const std::string f = (fs::path(root) / name).string();
        struct stat st {};
        cv::setup::PackedFile p{name, 0644, {}};
        if (::stat(f.c_str(), &st) == 0 && (st.st_mode & 0111)) p.mode = 0755;
        if (!read_whole(f, p.bytes)) return usage(("cannot read " + f).c_str());
        packed.push_back(std::move(p));
    }
    std::string archive = cv::setup::archive_files(packed);
    auto stream = cv::setup::xz_compress(archive);
    if (!stream) return usage(stream.error().c_str());
    std::string info = cv::setup::payload_info_text({version, archive.size()});
    std::string bare, uninstall;
    if (!read_whole(installer, bare)) return usage(("cannot read " + installer).c_str());
    if (!read_whole(uninstaller, uninstall)) return usage(("cannot read " + uninstaller).c_str());

    std::string tmp = out + ".tmp";
    {
        std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
        o << bare << *stream << info << uninstall
          << cv::setup::payload_tail_bytes(*stream, info, uninstall);
        if (!o.flush()) return usage(("cannot write " + tmp).c_str());
    }
    ::chmod(tmp.c_str(), 0755);
    std::error_code ec;
    fs::rename(tmp, out, ec);
    if (ec) return usage(("cannot rename onto " + out).c_str());
    return 0;
}
