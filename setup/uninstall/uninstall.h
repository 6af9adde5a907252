#pragma once
// The uninstaller: removes the program's files from the install folder, its
// two desktop entries, its keys, the program's autostart entry and what the
// program placed into DaVinci Resolve's folders; the user's data stays.
//
// Two stages: started from the install folder it copies itself into
// "<temporary folder>/CorvantaStudioUninstall_<pid>/uninstall" and starts
// that copy with "--dir <install folder>" (and "/S"), so the copy can
// remove the file the first stage ran from.
#include <functional>
#include <string>
#include <vector>

namespace cv::setup {

enum class MessageKind { confirm, info };
inline constexpr const char* kConfirmText =
    "Удалить Corvanta Studio?\n\nЗвуки и музыка на диске, ваши подборки и настройки останутся.";
inline constexpr const char* kCannotDeleteText =
    "Не получилось удалить: Corvanta Studio ещё работает. Закройте её и попробуйте снова.";
inline constexpr const char* kRemovedText = "Corvanta Studio удалена.";

// The message box: true only when the user chose Yes. The program puts the
// GTK dialog here; without it (or without a display) nothing is confirmed.
using MessageBoxFn = std::function<bool(const std::string& text, MessageKind kind)>;
void set_message_box(MessageBoxFn fn);
bool message_box(const std::string& text, MessageKind kind);

// The program's files besides the program file: the modules it carries and
// its icon (the build's list, the same release as the installer's payload).
void set_program_extra_files(std::vector<std::string> names);

// Test seams: the uninstaller's own program path and the start of the
// second stage (program, arguments, working folder; false: it failed).
void set_own_path_for_tests(std::string path);
void set_stage_starter_for_tests(
    std::function<bool(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd)>
        fn);
void set_uninstall_sleep_for_tests(std::function<void(int ms)> fn);

// The whole program: arguments as given (program path first); the exit code.
int uninstaller_main(const std::vector<std::string>& args);

}  // namespace cv::setup
