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

}  // namespace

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
