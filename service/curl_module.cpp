// The libcurl module (service/curl.h): the table of the library's functions,
// after the library's one global initialisation.
#include "service/curl.h"

extern "C" const cv::service::CurlApi* cv_http_curl() {
    // The loader calls this once per process.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    static const cv::service::CurlApi api{
        curl_easy_init,    curl_easy_setopt,   curl_easy_perform, curl_easy_getinfo,
        curl_easy_cleanup, curl_easy_strerror, curl_slist_append, curl_slist_free_all,
        curl_share_init,   curl_share_setopt,
    };
    return &api;
}
