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
        {{"ERROR: unable to write data: [Errno 122] Disk quota exceeded"}, "disk"},
        {{"ERROR: [Errno 28] No space left on device"}, "disk"},
        // Any other refused write is the folder's, never "no space".
        {{"ERROR: unable to open for writing: [Errno 13] Permission denied: '/d/x.part'"},
         "folder"},
        {{"ERROR: [Errno 30] Read-only file system: '/media/cd/x'"}, "folder"},
        {{"ERROR: [Errno 20] Not a directory: '/d/.linkdl-1/x'"}, "folder"},
        {{"ERROR: [download] Got error: HTTP Error 404: File not found. Giving up",
          "ERROR: fragment 5 not found, unable to continue"},
         "incomplete"},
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

// Too many requests is told of the link's own site; YouTube's check stays its own.
TEST(LinkErrors, ARefusalNamesTheLinksSite) {
    for (std::string_view site : {"vimeo.com", "Rutube"}) {
        const std::string text = link_error_message("bot", site);
        EXPECT_TRUE(text.starts_with("Сайт " + std::string(site) + " просит подождать")) << text;
        EXPECT_EQ(text.find("YouTube"), std::string::npos) << text;
        EXPECT_NE(link_error_reply({"bot", "HTTP Error 429"}, site).find(std::string(site)),
                  std::string::npos);
    }
    for (std::string_view site : {"", "YouTube", "www.youtube.com"})
        EXPECT_TRUE(link_error_message("bot", site).starts_with("YouTube просит войти")) << site;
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
        {"folder", "Не получается записать в папку"},
        {"incomplete", "Видео скачалось не целиком"},
        {"no_video", "У этой ссылки нет картинки"},
        {"no_audio", "У этой ссылки нет звука"},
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
    // The browsers named are the ones this system reads cookies from.
    for (auto kind : {"bot", "login"}) {
        const std::string m = link_error_message(kind);
        EXPECT_NE(m.find("Firefox, Chrome, Chromium, Edge, Brave, Opera или Vivaldi"),
                  std::string::npos);
        for (auto other : {"Windows", "Mac", "Safari"}) EXPECT_EQ(m.find(other), std::string::npos);
    }
    EXPECT_EQ(link_error_message("no_preview").find("по кадрам"), std::string::npos);
    EXPECT_EQ(link_error_reply({"network", "ERROR: a long text that is not shown"}),
              R"({"err":"network","err_text":"Нет связи с сайтом — проверьте интернет и )"
              R"(попробуйте ещё раз","why":""})");
}

TEST(LinkErrors, AFolderWriteSaysWhereAndWhyAndOnlyAFullDiskIsDisk) {
    const std::filesystem::path dir = "/home/u/Видео/Studio";
    struct Case {
        std::error_code ec;
        std::string kind, text;
    } cases[] = {
        {std::make_error_code(std::errc::permission_denied), "folder",
         "/home/u/Видео/Studio: Permission denied"},
        {std::make_error_code(std::errc::not_a_directory), "folder",
         "/home/u/Видео/Studio: Not a directory"},
        {std::make_error_code(std::errc::read_only_file_system), "folder",
         "/home/u/Видео/Studio: Read-only file system"},
        {std::make_error_code(std::errc::no_space_on_device), "disk", "No space left on device"},
        {std::error_code(EDQUOT, std::generic_category()), "disk", "Disk quota exceeded"},
    };
    for (const auto& c : cases) {
        const LinkError e = folder_write_error(dir, c.ec);
        EXPECT_EQ(e.kind, c.kind) << c.text;
        EXPECT_EQ(e.text, c.text);
    }
    // A tool's line: the system's reason out of yt-dlp's words.
    const LinkError tool = folder_write_error(
        dir, "ERROR: unable to open for writing: [Errno 13] Permission denied: '/x/0.mp4.part'");
    EXPECT_EQ(tool.kind, "folder");
    EXPECT_EQ(tool.text, "/home/u/Видео/Studio: Permission denied");
    EXPECT_EQ(folder_write_error(dir, "ERROR: [Errno 28] No space left on device").kind, "disk");
    // The item's text names the folder and the reason; the reply says the same.
    const std::string m = link_error_message("folder", {}, tool.text);
    EXPECT_EQ(m,
              "Не получается записать в папку /home/u/Видео/Studio: Permission denied — "
              "выберите другую папку загрузок или дайте на неё права");
    EXPECT_NE(link_error_reply(tool).find("Permission denied"), std::string::npos);
}

}  // namespace
}  // namespace cv::linkdl
