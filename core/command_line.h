#pragma once
// The options a program takes on its command line, checked before it does
// anything: "--help" prints them and ends with 0, an option it does not know
// is named and ends with 2, so a typo never runs the program as if nothing
// had been asked (an installer that starts installing on "--hlep").
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

struct CommandOption {
    std::string_view name;   // "--dir", or "/S" (any letter case, as on Windows)
    std::string_view value;  // the value's name when one follows ("<папка>"), else empty
    std::string_view help;
};

struct CommandLineCheck {
    int exit_status = 0;
    std::string out;  // for standard output (the help)
    std::string err;  // for standard error (what was wrong)
};

// `args` as main has them (the program's name first). None when the program
// goes on; else what to print and the status to end with. Words that are no
// option (not starting with "-" or "/") and an option's value pass.
std::optional<CommandLineCheck> check_command_line(const std::vector<std::string>& args,
                                                   std::string_view program,
                                                   std::string_view summary,
                                                   std::span<const CommandOption> options);

// check_command_line, printed; the status to end with when the program ends.
std::optional<int> end_on_command_line(const std::vector<std::string>& args,
                                       std::string_view program, std::string_view summary,
                                       std::span<const CommandOption> options);

}  // namespace cv
