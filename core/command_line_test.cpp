#include "core/command_line.h"

#include <gtest/gtest.h>

namespace {

constexpr cv::CommandOption kOptions[] = {
    {"--update", "", "обновить"},
    {"--dir", "<папка>", "папка"},
    {"/S", "", "без вопросов"},
};

TEST(CommandLine, WhatGoesOnAndWhatEndsTheProgram) {
    struct Case {
        std::vector<std::string> args;
        std::optional<int> status;  // none: the program goes on
        std::string printed;        // part of what it prints (out or err)
    };
    const Case cases[] = {
        {{"p"}, std::nullopt, ""},
        {{"p", "--update", "--dir", "/opt/x"}, std::nullopt, ""},
        {{"p", "--dir", "--update"}, std::nullopt, ""},  // a value may look like an option
        {{"p", "/s"}, std::nullopt, ""},                 // Windows-style: any letter case
        {{"p", "/home/user/file.wav", "word"}, std::nullopt, ""},
        {{"p", "--help"}, 0, "  --dir <папка>  папка\n"},
        {{"p", "--update", "-h"}, 0, "Использование: p [параметры]\n"},
        {{"p", "--hlep"}, 2, "p: неизвестный параметр «--hlep»\nСправка: p --help\n"},
        {{"p", "--DIR", "/x"}, 2, "неизвестный параметр «--DIR»"},
        {{"p", "-x"}, 2, "неизвестный параметр «-x»"},
        {{"p", "/X"}, 2, "неизвестный параметр «/X»"},
        {{"p", "--dir"}, 2, "p: после --dir нужно указать <папка>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        auto check = cv::check_command_line(c.args, "p", "Программа.", kOptions);
        ASSERT_EQ(check.has_value(), c.status.has_value());
        if (!check) continue;
        EXPECT_EQ(check->exit_status, *c.status);
        const std::string& printed = *c.status == 0 ? check->out : check->err;
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        EXPECT_TRUE((*c.status == 0 ? check->err : check->out).empty());
    }
}

TEST(CommandLine, TheHelpNamesEveryOption) {
    auto check = cv::check_command_line({"p", "--help"}, "p", "Программа.", kOptions);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->out,
              "Использование: p [параметры]\nПрограмма.\n\nПараметры:\n"
              "  --update       обновить\n"
              "  --dir <папка>  папка\n"
              "  /S             без вопросов\n"
              "  --help         эта справка\n");
}

}  // namespace
