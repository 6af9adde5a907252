#include "linkdl/errors.h"

#include <array>
#include <cctype>
#include <utility>

#include "core/text.h"

namespace cv::linkdl {

namespace {

// Runs of Unicode white space split the text.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> out;
    std::u32string word;
    for (char32_t c : utf8_decode(text)) {
        if (is_unicode_space(c)) {
            if (!word.empty()) out.push_back(utf8_encode(word));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) out.push_back(utf8_encode(word));
    return out;
}

constexpr std::string_view kUnknown = "Не получилось скачать — попробуйте ещё раз";

constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kMessages{{
    {"age", "Видео 18+ — сайт показывает его только после входа в аккаунт"},
    {"bot",
     "YouTube просит войти в аккаунт — так он проверяет, что вы не робот. Войдите в YouTube в "
     "браузере Firefox (на Windows Chrome, Edge и Opera свой вход другим программам не отдают; "
     "на Mac подойдёт и Safari или Chrome) и нажмите «Повторить». Или попробуйте через час-другой"},
    {"private", "Это закрытое видео — скачать его может только владелец"},
    {"login",
     "Сайт отдаёт это видео только после входа — войдите на этот сайт в браузере (Chrome, "
     "Firefox, Edge или Safari) и нажмите «Повторить»"},
    {"drm", "Видео защищено от копирования — скачать его нельзя"},
    {"geo", "Видео недоступно в вашей стране — попробуйте с VPN"},
    {"unsupported", "Этот сайт не поддерживается — нужна ссылка на страницу с видео"},
    {"live", "Это прямой эфир — скачать можно будет, когда он закончится"},
    {"disk", "На диске не хватает места — освободите место или выберите другую папку"},
    {"unavailable", "Видео недоступно: его удалили или ссылка неверная"},
    {"network", "Нет связи с сайтом — проверьте интернет и попробуйте ещё раз"},
    {"unknown", kUnknown},
    {"gone", "Разбор ссылки устарел — вставьте ссылку ещё раз"},
    {"bad_url", "Это не похоже на ссылку на видео"},
    {"playlist", "Это плейлист или канал — вставьте ссылку на одно видео"},
    {"no_tools", "Не удалось скачать загрузчик — проверьте интернет и нажмите «Повторить»"},
    {"no_engine", "Нужен новый движок Studio — откройте «Настройки → Модули», он обновится сам"},
    {"no_preview", "Посмотреть это видео заранее нельзя — выберите отрезок по кадрам"},
    {"interrupted", "Загрузка прервалась — нажмите «Повторить», докачаем с того же места"},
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
        {"disk", {"no space left", "errno 28", "winerror 112", "not enough space", "disk full"}},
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

std::string link_error_message(std::string_view kind, std::string_view site) {
    if (kind == "canceled") return "Отменено";
    if (kind == "slow")
        return site.empty() || site == "YouTube"
                   ? "Похоже, ютуб замедлен — включите VPN и нажмите «Повторить»"
                   : "Сайт отдаёт видео очень медленно — попробуйте включить VPN и нажмите "
                     "«Повторить»";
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
    for (auto word : split_words(pick)) {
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

std::string link_error_reply(const LinkError& error) {
    LinkErrorReply reply{error.kind, link_error_message(error.kind),
                         error.kind == "unknown" ? link_error_why(error.text) : std::string()};
    return json::encode(reply);
}

}  // namespace cv::linkdl
