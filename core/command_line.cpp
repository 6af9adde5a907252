#include "core/command_line.h"

#include <algorithm>
#include <cstdio>

#include "core/ascii.h"

namespace cv {

namespace {

// Windows-style options ("/S") take any letter case, as there.
bool same_name(std::string_view word, std::string_view name) {
    return name.starts_with('/') ? ascii_iequals(word, name) : word == name;
}

// Characters, not bytes: the columns line up with Russian value names.
size_t shown_width(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

std::string help_text(std::string_view program, std::string_view summary,
                      std::span<const CommandOption> options) {
    std::string out = "Использование: " + std::string(program) + " [параметры]\n" +
                      std::string(summary) + "\n\nПараметры:\n";
    std::vector<std::string> heads;
    size_t width = 0;
    for (const auto& o : options) {
        std::string head = std::string(o.name);
        if (!o.value.empty()) head += " " + std::string(o.value);
        width = std::max(width, shown_width(head));
        heads.push_back(std::move(head));
    }
    heads.push_back("--help");
    width = std::max(width, shown_width(heads.back()));
    for (size_t i = 0; i < heads.size(); ++i) {
        std::string_view help = i < options.size() ? options[i].help : "эта справка";
        out += "  " + heads[i] + std::string(width - shown_width(heads[i]) + 2, ' ') +
               std::string(help) + "\n";
    }
    return out;
}

}  // namespace

std::optional<CommandLineCheck> check_command_line(const std::vector<std::string>& args,
                                                   std::string_view program,
                                                   std::string_view summary,
                                                   std::span<const CommandOption> options) {
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--help" || word == "-h" || word == "-?" || word == "/?")
            return CommandLineCheck{0, help_text(program, summary, options), {}};
        const CommandOption* known = nullptr;
        bool slash_options = false;
        for (const auto& o : options) {
            if (same_name(word, o.name)) known = &o;
            slash_options = slash_options || o.name.starts_with('/');
        }
        // "/S" is an option where the program takes such; "/home/x" never is.
        const bool option_like =
            word.size() > 1 && (word[0] == '-' || (word[0] == '/' && slash_options &&
                                                   word.find('/', 1) == std::string::npos));
        if (known) {
            if (known->value.empty()) continue;
            if (i + 1 >= args.size())
                return CommandLineCheck{2,
                                        {},
                                        std::string(program) + ": после " + word +
                                            " нужно указать " + std::string(known->value) +
                                            "\nСправка: " + std::string(program) + " --help\n"};
            ++i;  // the value, whatever it looks like
            continue;
        }
        if (option_like)
            return CommandLineCheck{2,
                                    {},
                                    std::string(program) + ": неизвестный параметр «" + word +
                                        "»\nСправка: " + std::string(program) + " --help\n"};
    }
    return std::nullopt;
}

std::optional<int> end_on_command_line(const std::vector<std::string>& args,
                                       std::string_view program, std::string_view summary,
                                       std::span<const CommandOption> options) {
    auto check = check_command_line(args, program, summary, options);
    if (!check) return std::nullopt;
    if (!check->out.empty()) std::fputs(check->out.c_str(), stdout);
    if (!check->err.empty()) std::fputs(check->err.c_str(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    return check->exit_status;
}

}  // namespace cv
