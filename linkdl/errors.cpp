#include "linkdl/errors.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <utility>

#include "core/text.h"

namespace cv::linkdl {

namespace {

constexpr std::string_view kUnknown = "Не получилось скачать — попробуйте ещё раз";

constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kMessages{{
    {"age", "Видео 18+ — сайт показывает его только после входа в аккаунт"},
    {"bot",
     "YouTube просит войти в аккаунт — так он проверяет, что вы не робот. Войдите в YouTube в "
     "Firefox, Chrome, Chromium, Edge, Brave, Opera или Vivaldi на этом компьютере и нажмите "
     "«Повторить». Или попробуйте через час-другой"},
    {"private", "Это закрытое видео — скачать его может только владелец"},
    {"login",
     "Сайт отдаёт это видео только после входа — войдите на этот сайт в Firefox, Chrome, "
     "Chromium, Edge, Brave, Opera или Vivaldi на этом компьютере и нажмите «Повторить»"},
    {"drm", "Видео защищено от копирования — скачать его нельзя"},
    {"geo", "Видео недоступно в вашей стране — попробуйте с VPN"},
    {"unsupported", "Этот сайт не поддерживается — нужна ссылка на страницу с видео"},
    {"live", "Это прямой эфир — скачать можно будет, когда он закончится"},
    {"disk", "На диске не хватает места — освободите место или выберите другую папку"},
    {"folder", "Не получается записать в папку загрузок — выберите другую папку"},
    {"incomplete", "Видео скачалось не целиком — сайт отдал не все его части. Нажмите «Повторить»"},
    {"no_video", "У этой ссылки нет картинки, которую можно скачать — скачайте только звук"},
    {"no_audio", "У этой ссылки нет звука, который можно скачать — скачайте видео с картинкой"},
    {"unavailable", "Видео недоступно: его удалили или ссылка неверная"},
    {"network", "Нет связи с сайтом — проверьте интернет и попробуйте ещё раз"},
    {"unknown", kUnknown},
    {"gone", "Разбор ссылки устарел — вставьте ссылку ещё раз"},
    {"bad_url", "Это не похоже на ссылку на видео"},
    {"playlist", "Это плейлист или канал — вставьте ссылку на одно видео"},
    {"no_tools", "Не удалось скачать загрузчик — проверьте интернет и нажмите «Повторить»"},
    {"no_engine", "Нужен новый движок Studio — откройте «Настройки → Модули», он обновится сам"},
    {"no_preview",
     "Посмотреть это видео заранее нельзя — отрезок можно задать ползунками «Начало» и «Конец»"},
    {"interrupted", "Загрузка прервалась — нажмите «Повторить», докачаем с того же места"},
    {"cookies",
     "Загрузчик не может прочитать вход из вашего браузера — эта версия yt-dlp не понимает, как "
     "браузер хранит cookies. Обновите загрузчик или войдите на этот сайт в Firefox на этом "
     "компьютере и нажмите «Повторить»"},
}};

bool is_error_line(std::string_view line) {
    return line.find("ERROR") != std::string_view::npos || line.starts_with("ERR ");
}

using Keywords = std::pair<std::string_view, std::vector<std::string_view>>;

const std::vector<Keywords>& keyword_tables() {
    static const std::vector<Keywords> tables = {
        {"age",
         {"confirm your age", "age-restricted", "age restricted", "inappropriate for some users",
          "18+"}},
        {"bot", {"not a bot", "http error 429", "too many requests"}},
        {"private",
         {"private video", "video is private", "is private", "members-only", "members only"}},
        {"login",
         {"logged-in", "logged in", "login required", "log in to", "--cookies",
          "requires authentication", "need to log in"}},
        {"drm", {"drm"}},
        {"geo",
         {"not available in your country", "geo restrict", "geo-restrict", "in your country",
          "from your location"}},
        {"unsupported", {"unsupported url"}},
        {"live",
         {"live event will begin", "premieres in", "is live", "currently live", "is_upcoming"}},
        {"disk",
         {"no space left", "errno 28", "disk quota exceeded", "errno 122", "not enough space",
          "disk full"}},
        {"folder",
         {"permission denied", "errno 13", "read-only file system", "errno 30", "not a directory",
          "errno 20", "unable to open for writing", "unable to create directory"}},
        // A fragment yt-dlp was told not to skip.
        {"incomplete", {"unable to continue"}},
        {"unavailable",
         {"video unavailable", "has been removed", "does not exist", "http error 404", "not found",
          "is not available", "no video formats", "this video is unavailable",
          "account has been terminated"}},
        {"network",
         {"timed out", "timeout", "getaddrinfo", "failed to resolve", "name resolution",
          "connection", "network is unreachable", "unable to download webpage", "ssl",
          "remote end closed", "temporary failure", "http error 5", "eof occurred",
          "unable to connect", "i/o error", "input/output error"}},
    };
    return tables;
}

}  // namespace

std::string classify_link_error(const std::vector<std::string>& lines) {
    std::string picked, all;
    for (const auto& line : lines) {
        if (is_error_line(line)) {
            if (!picked.empty()) picked.push_back('\n');
            picked += line;
        }
        if (!all.empty()) all.push_back('\n');
        all += line;
    }
    bool any_picked = false;
    for (const auto& line : lines) any_picked = any_picked || is_error_line(line);
    const std::string text = to_lower(any_picked ? picked : all);
    for (const auto& [kind, words] : keyword_tables())
        for (auto w : words)
            if (text.find(w) != std::string::npos) return std::string(kind);
    return "unknown";
}

std::string failure_line(const std::vector<std::string>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (is_error_line(*it)) return *it;
    return lines.empty() ? std::string() : lines.back();
}

std::string link_error_message(std::string_view kind, std::string_view site,
                               std::string_view detail) {
    if (kind == "canceled") return "Отменено";
    if (kind == "folder" && !detail.empty())
        return "Не получается записать в папку " + std::string(detail) +
               " — выберите другую папку загрузок или дайте на неё права";
    if (kind == "slow")
        return site.empty() || site == "YouTube"
                   ? "Похоже, ютуб замедлен — включите VPN и нажмите «Повторить»"
                   : "Сайт отдаёт видео очень медленно — попробуйте включить VPN и нажмите "
                     "«Повторить»";
    // A refusal for too many requests names the link's own site; only
    // YouTube's is its not-a-robot check.
    if (kind == "bot" && !site.empty() && to_lower(site).find("youtu") == std::string::npos) {
        const std::string name(site);
        return "Сайт " + name +
               " просит подождать — с этого компьютера было слишком много "
               "запросов. Попробуйте через час-другой или войдите на " +
               name +
               " в Firefox, Chrome, Chromium, Edge, Brave, Opera или Vivaldi на этом компьютере "
               "и нажмите «Повторить»";
    }
    for (const auto& [k, message] : kMessages)
        if (k == kind) return std::string(message);
    return std::string(kUnknown);
}

std::string link_error_why(std::string_view text) {
    std::vector<std::string_view> lines;
    split_view(text, '\n', lines);
    std::string_view pick;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->find("ERROR") != std::string_view::npos) {
            pick = *it;
            break;
        }
    if (pick.empty())
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (!is_blank(*it)) {
                pick = *it;
                break;
            }
    if (auto at = pick.rfind("ERROR:"); at != std::string_view::npos) pick = pick.substr(at + 6);
    // Collapse white space first, then keep the plain characters.
    std::string collapsed;
    for (auto word : split_on_space(pick)) {
        if (!collapsed.empty()) collapsed.push_back(' ');
        collapsed.append(word);
    }
    static constexpr std::string_view kKept = " .,:;-_()[]'";
    std::string out;
    for (unsigned char c : collapsed) {
        if (out.size() >= 80) break;
        if ((c < 0x80 && std::isalnum(c)) || kKept.find(static_cast<char>(c)) != kKept.npos)
            out.push_back(static_cast<char>(c));
    }
    return std::string(trim_space(out));
}

LinkError folder_write_error(const std::filesystem::path& path, const std::error_code& ec) {
    if (ec.value() == ENOSPC || ec.value() == EDQUOT) return {"disk", ec.message()};
    return {"folder", path.string() + ": " + ec.message()};
}

LinkError folder_write_error(const std::filesystem::path& path, std::string_view reason) {
    std::string text(trim_space(reason));
    // yt-dlp's words: "ERROR: unable to open for writing: [Errno 13] Permission denied: '…'"
    if (auto at = text.rfind("ERROR:"); at != std::string::npos) text = text.substr(at + 6);
    if (auto at = text.find("[Errno "); at != std::string::npos)
        if (auto close = text.find("] ", at); close != std::string::npos) {
            text = text.substr(close + 2);
            if (auto colon = text.find(": "); colon != std::string::npos) text.resize(colon);
        }
    const std::string lower = to_lower(text);
    if (lower.find("no space left") != std::string::npos ||
        lower.find("quota exceeded") != std::string::npos)
        return {"disk", text};
    return {"folder", path.string() + ": " + std::string(trim_space(text))};
}

std::string link_error_reply(const LinkError& error, std::string_view site) {
    LinkErrorReply reply{error.kind, link_error_message(error.kind, site, error.text),
                         error.kind == "unknown" ? link_error_why(error.text) : std::string()};
    return json::encode(reply);
}

}  // namespace cv::linkdl
