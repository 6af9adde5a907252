#pragma once
// Library families loaded on first use. A family of heavy shared libraries
// (the web view's GTK and WebKitGTK; the media, sound and font libraries)
// lives in a module of ours, `lib<name>.so`, built with cv_module() in CMake
// and linked against the family; the program links none of the family, so
// a start that never needs it never loads it. The module exports one C
// function, `entry`, answering a pointer to a plain table of functions (the
// family's small interface); both sides are built by this tree with the
// same compiler, so C++ types may cross.
#include <expected>
#include <string>
#include <string_view>

namespace cv::platform {

struct ModuleLoadError {
    enum class Kind { not_found, cannot_load, no_entry } kind;
    std::string detail;  // the loader's text, or the file looked for
};

// Opens the module file `file` ("libcv_webview_gtk.so") once per process
// and answers what its `entry` returns. Looked for beside the program (an
// installed layout), then in the build's module folder. Safe from any
// thread; the first answer, success or failure, is kept.
std::expected<const void*, ModuleLoadError> load_module(std::string_view file,
                                                        std::string_view entry);

// A program that links a family itself (the installer, which must run on
// its own, without module files beside it) registers the module's entry
// before the first load_module of that file; load_module then answers it.
void register_builtin_module(std::string_view file, const void* (*entry)());

// A program that carries a module's file inside itself registers the
// file's bytes (which must live as long as the process); the first
// load_module of that file opens them from memory. Until then none of the
// module's libraries is loaded: the installer's update mode never loads
// GTK or WebKitGTK.
void register_carried_module(std::string_view file, std::string_view bytes);

// The same, typed: the module's table.
template <class Table>
std::expected<const Table*, ModuleLoadError> module_table(std::string_view file,
                                                          std::string_view entry) {
    auto r = load_module(file, entry);
    if (!r) return std::unexpected(r.error());
    return static_cast<const Table*>(*r);
}

}  // namespace cv::platform
