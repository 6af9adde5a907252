#pragma once
// The subtitle benchmarks' home: a HOME whose Documents/Corvanta_Exports/Люмбрук
// holds the projects (made on first use, then reused), and their floor.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace cv::bench {

inline void write_text_file(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline std::filesystem::path subs_projects_dir(const std::filesystem::path& home) {
    return home / "Documents" / "Corvanta_Exports" / "Люмбрук";
}

// The home named on the command line (else `fallback`), made absolute; once
// `make` has filled it, HOME and XDG_CONFIG_HOME point into it.
template <class Make>
std::filesystem::path subs_home(int argc, char** argv, const char* fallback, Make&& make) {
    std::filesystem::path home =
        std::filesystem::absolute(argc > 1 ? std::filesystem::path(argv[1]) : fallback);
    make(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "xdg").c_str(), 1);
    return home;
}

// The floor: every project's project.json read by one `cat`, as a shell
// command for run_tool({"sh", "-c", ...}).
inline std::string cat_projects(const std::filesystem::path& projects) {
    return "cd '" + projects.string() + "' && cat */project.json > /dev/null";
}

}  // namespace cv::bench
