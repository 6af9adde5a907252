#include "service/curl.h"

#include <atomic>

#include "platform/lazy_module.h"

namespace cv::service {

const CurlApi* curl_api(std::string* error) {
    static std::atomic<const CurlApi*> loaded{nullptr};
    if (const CurlApi* api = loaded.load(std::memory_order_acquire)) return api;
    auto table = platform::module_table<CurlApi>("libcv_http_curl.so", "cv_http_curl");
    if (table) {
        loaded.store(*table, std::memory_order_release);
        return *table;
    }
    if (error)
        *error = table.error().kind == platform::ModuleLoadError::Kind::not_found
                     ? "the HTTP module " + table.error().detail + " is missing"
                     : "the HTTP module cannot be loaded: " + table.error().detail;
    return nullptr;
}

}  // namespace cv::service
