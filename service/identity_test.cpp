#include "service/identity.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/test_fixtures.h"
#include "core/text.h"
#include "service/http.h"
#include "service/test_support.h"

namespace cv::service {
namespace {

bool is_lower_hex(const std::string& s, size_t n) {
    return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

TEST(Digest, Rfc4231AndFips180Vectors) {
    EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(HardwareId, FallbackIsNotCachedAndTheFirstRealIdIs) {
    bool readable = false;
    set_machine_id_reader_for_tests([&]() -> std::optional<std::string> {
        if (!readable) return std::nullopt;
        return "3d1219c7c4c5404aaa1f6d2a48adfda4";
    });
    EXPECT_EQ(hardware_id(), "fallback_id");
    EXPECT_EQ(hardware_id(), "fallback_id");
    readable = true;
    std::string id = hardware_id();
    EXPECT_TRUE(is_lower_hex(id, 64)) << id;
    readable = false;  // cached: the machine id is not read again
    EXPECT_EQ(hardware_id(), id);
    set_machine_id_reader_for_tests(nullptr);
}

TEST(HardwareId, KeySettingChangesTheIdAndDefaultIsStable) {
    set_machine_id_reader_for_tests([] { return std::optional<std::string>("machine-a"); });
    std::string with_default = hardware_id();
    set_machine_id_reader_for_tests([] { return std::optional<std::string>("machine-a"); });
    EXPECT_EQ(hardware_id(), with_default) << "same machine, same key: same id";
    setenv("CV_HWID_KEY", "another-16-chars", 1);
    set_machine_id_reader_for_tests([] { return std::optional<std::string>("machine-a"); });
    EXPECT_NE(hardware_id(), with_default);
    unsetenv("CV_HWID_KEY");
    set_machine_id_reader_for_tests(nullptr);
}

TEST(SessionId, TwentyFourHexDigitsForTheWholeProcess) {
    std::string first = session_id();
    EXPECT_TRUE(is_lower_hex(first, 24)) << first;
    std::string from_thread;
    std::thread([&] { from_thread = session_id(); }).join();
    EXPECT_EQ(from_thread, first);
}

TEST(MachineDescription, Formats) {
    struct Case {
        MachineFacts facts;
        std::string expected;
    };
    const uint64_t gib = 1ull << 30;
    const Case cases[] = {
        {{"Debian GNU/Linux", "12 (6.1.0)", "AMD EPYC", 15 * gib + gib * 9 / 10},
         "Debian GNU/Linux 12 (6.1.0) | AMD EPYC | 15 GB RAM"},
        {{"", "", "", 32 * gib}, "Unknown OS  | Unknown CPU | 32 GB RAM"},
        {{"Linux", "", "x", gib - 1}, "Linux  | x | 0 GB RAM"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_pc_info(c.facts), c.expected);
    EXPECT_NE(pc_info().find(" GB RAM"), std::string::npos);
    EXPECT_LE(utf8_decode(os_version_text()).size(), 40u);
}

TEST(ServiceBase, FromTheSettingWithoutTrailingSlash) {
    cv::testing::ScopedEnv env{{"CV_API_BASE", "http://127.0.0.1:9/"}};
    EXPECT_EQ(service_url("api_login.php"), "http://127.0.0.1:9/api_login.php");
    env.set("CV_API_BASE", std::nullopt);
    EXPECT_EQ(service_base().rfind("https://", 0), 0u);
    EXPECT_NE(service_base().back(), '/');
}

TEST(NetStatusLog, LogsOnlyChanges) {
    net_status_log("ping", NetOutcome{299});  // a known starting point
    ::testing::internal::CaptureStdout();
    net_status_log("ping", NetOutcome{200});
    net_status_log("ping", NetOutcome{200});
    net_status_log("ping", NetOutcome{});
    net_status_log("ping", NetOutcome{200});
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
    EXPECT_NE(out.find("статистика: ping → 200"), std::string::npos) << out;
    EXPECT_NE(out.find("статистика: ping → нет связи"), std::string::npos) << out;

    // Other channels share one slot: alternating channels log every time.
    net_status_log("ошибка", NetOutcome{299});
    ::testing::internal::CaptureStdout();
    net_status_log("ошибка", NetOutcome{500});
    net_status_log("другое", NetOutcome{500});
    net_status_log("другое", NetOutcome{200});
    net_status_log("ошибка", NetOutcome{200});
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
}

TEST(Form, EncodesInOrder) {
    EXPECT_EQ(form_encode({{"email", "a+b@x.ru"}, {"password", "p &=ж"}}),
              "email=a%2Bb%40x.ru&password=p+%26%3D%D0%B6");
    EXPECT_EQ(form_encode({}), "");
}

class HttpClientTest : public ServiceTest {};

TEST_F(HttpClientTest, ProfilesSendTheUserAgentAndReportTransportFailures) {
    fake_.program("probe", {200, "hello", "text/plain", 0, false, 0});
    auto ok = http_post(telemetry_http_client(), service_url("probe"), kJsonType, "{}");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->body, "hello");
    auto plain = http_post(default_blocking_client(), service_url("probe"), kJsonType, "{}");
    ASSERT_TRUE(plain);
    auto recs = fake_.requests("probe");
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].header("User-Agent"), "CorvantaApp/1.0");
    EXPECT_EQ(recs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(recs[1].header("User-Agent"), "") << "the default client sends no user agent";

    fake_.program("probe", {200, "", "text/plain", 0, true, 0});
    auto dropped = http_post(api_http_client(), service_url("probe"), kJsonType, "{}");
    EXPECT_FALSE(dropped);

    fake_.program("slow", {200, "late", "text/plain", 1000, false, 1});
    HttpClient hasty =
        make_client(kUserAgent, std::chrono::seconds(5), std::chrono::milliseconds(200));
    auto late = http_post(hasty, service_url("slow"), kJsonType, "{}");
    ASSERT_FALSE(late);
    EXPECT_NE(late.error().find("slow"), std::string::npos) << late.error();
}

}  // namespace
}  // namespace cv::service
