// The keyword classifier of tool output and the message of every kind.
#include "linkdl/errors.h"

#include <gtest/gtest.h>

namespace cv::linkdl {
namespace {

TEST(LinkErrors, ClassifiesByKeywordTables) {
    struct Case {
        std::vector<std::string> lines;
        std::string kind;
    } cases[] = {
        {{"ERROR: [youtube] x: Sign in to confirm your age"}, "age"},
        {{"ERROR: HTTP Error 429: Too Many Requests"}, "bot"},
        {{"ERROR: [youtube] x: Sign in to confirm you're not a bot"}, "bot"},
        {{"ERROR: Private video. Sign in if you've been granted access"}, "private"},
        {{"ERROR: This video is only available for registered users. Use --cookies"}, "login"},
        {{"ERROR: This video is DRM protected"}, "drm"},
        {{"ERROR: The uploader has not made this video available in your country"}, "geo"},
        {{"ERROR: Unsupported URL: https://example.com"}, "unsupported"},
        {{"ERROR: [youtube] x: Premieres in 3 hours"}, "live"},
        {{"ERROR: unable to write data: [WinError 112] disk"}, "disk"},
        {{"ERROR: [Errno 28] No space left on device"}, "disk"},
        {{"ERROR: HTTP Error 404: Not Found"}, "unavailable"},
        {{"ERROR: HTTP Error 503: Service Unavailable"}, "network"},
        {{"ERROR: Private video", "ERROR: timed out"}, "private"},
        {{"WARNING: pass --cookies", "ERROR: read timed out"}, "network"},
        {{"ERR engine: Connectionless"}, "network"},  // inside longer words too
        {{"some plain line", "Unsupported URL: x"}, "unsupported"},
        {{"ERROR: something odd"}, "unknown"},
        {{}, "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_link_error(c.lines), c.kind) << (c.lines.empty() ? "" : c.lines[0]);
}

TEST(LinkErrors, PicksTheFailureLine) {
    EXPECT_EQ(failure_line({"WARNING: a", "ERROR: b", "plain"}), "ERROR: b");
    EXPECT_EQ(failure_line({"one", "two"}), "two");
    EXPECT_EQ(failure_line({"ERR x", "tail"}), "ERR x");
    EXPECT_EQ(failure_line({}), "");
}

TEST(LinkErrors, EveryKindHasItsMessage) {
    const std::string unknown = link_error_message("unknown");
    struct Case {
        std::string kind, starts;
    } cases[] = {
        {"age", "Видео 18+"},
        {"bot", "YouTube просит войти"},
        {"private", "Это закрытое видео"},
        {"login", "Сайт отдаёт это видео только после входа"},
        {"drm", "Видео защищено от копирования"},
        {"geo", "Видео недоступно в вашей стране"},
        {"unsupported", "Этот сайт не поддерживается"},
        {"live", "Это прямой эфир"},
        {"disk", "На диске не хватает места"},
        {"unavailable", "Видео недоступно: его удалили"},
        {"network", "Нет связи с сайтом"},
        {"gone", "Разбор ссылки устарел"},
        {"bad_url", "Это не похоже на ссылку на видео"},
        {"playlist", "Это плейлист или канал"},
        {"no_tools", "Не удалось скачать загрузчик"},
        {"no_engine", "Нужен новый движок Studio"},
        {"no_preview", "Посмотреть это видео заранее нельзя"},
        {"interrupted", "Загрузка прервалась"},
        {"unknown", "Не получилось скачать"},
    };
    for (const auto& c : cases) {
        const std::string m = link_error_message(c.kind);
        EXPECT_TRUE(m.starts_with(c.starts)) << c.kind << ": " << m;
        if (c.kind != "unknown") {
            EXPECT_NE(m, unknown) << c.kind;
        }
    }
    EXPECT_EQ(link_error_reply({"network", "ERROR: a long text that is not shown"}),
              R"({"err":"network","err_text":"Нет связи с сайтом — проверьте интернет и )"
              R"(попробуйте ещё раз","why":""})");
}

}  // namespace
}  // namespace cv::linkdl
