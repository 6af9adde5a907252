// The uninstaller program: the GTK message boxes around uninstaller_main.
// Runs without a person at the screen (tests) answer from
// CV_UNINSTALL_ANSWER ("yes" or "no"); each box's text then goes to
// standard output instead.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/known_folders.h"
#include "setup/uninstall/uninstall.h"

#ifndef CV_PROGRAM_EXTRA_FILES
#define CV_PROGRAM_EXTRA_FILES ""
#endif

namespace {

std::vector<std::string> split_semicolons(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find(';', start);
        if (end == std::string::npos) end = s.size();
        if (end > start) out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool gtk_message_box(const std::string& text, cv::setup::MessageKind kind) {
    if (const char* scripted = std::getenv("CV_UNINSTALL_ANSWER")) {
        std::printf("message: %s\n", text.c_str());
        std::fflush(stdout);
        return kind == cv::setup::MessageKind::confirm && std::string(scripted) == "yes";
    }
    static bool ready = gtk_init_check(nullptr, nullptr);
    if (!ready) {
        // No display: nothing is confirmed; say so where a terminal may see it.
        std::fprintf(stderr, "%s\n", text.c_str());
        if (kind == cv::setup::MessageKind::confirm)
            std::fprintf(stderr, "нет дисплея: запустите с /S, чтобы удалить без вопросов\n");
        return false;
    }
    const bool confirm = kind == cv::setup::MessageKind::confirm;
    GtkWidget* dialog = gtk_message_dialog_new(
        nullptr, GTK_DIALOG_MODAL, confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
        confirm ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Corvanta Studio");
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    int answer = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return answer == GTK_RESPONSE_YES;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: every folder is then known by a whole path.
    cv::platform::anchor_relative_base_folders();
    cv::setup::set_message_box(gtk_message_box);
    cv::setup::set_program_extra_files(split_semicolons(CV_PROGRAM_EXTRA_FILES));
    return cv::setup::uninstaller_main(std::vector<std::string>(argv, argv + argc));
}
