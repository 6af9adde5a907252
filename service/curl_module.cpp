// The libcurl module (service/curl.h): the table of the library's functions,
// after the library's one global initialisation.
#include <idn2.h>

#include <string>

#include "service/curl.h"

namespace {

std::string idn_to_ascii(const std::string& host) {
    for (int flags : {IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL, IDN2_NFC_INPUT | IDN2_TRANSITIONAL}) {
        uint8_t* ascii = nullptr;
        if (idn2_lookup_u8(reinterpret_cast<const uint8_t*>(host.c_str()), &ascii, flags) !=
            IDN2_OK)
            continue;
        std::string out(reinterpret_cast<char*>(ascii));
        idn2_free(ascii);
        return out;
    }
    return {};
}

}  // namespace

extern "C" const cv::service::CurlApi* cv_http_curl() {
    // The loader calls this once per process.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    static const cv::service::CurlApi api{
        curl_easy_init,
        curl_easy_setopt,
        curl_easy_perform,
        curl_easy_getinfo,
        curl_easy_cleanup,
        curl_easy_strerror,
        curl_slist_append,
        curl_slist_free_all,
        curl_share_init,
        curl_share_setopt,
        curl_url,
        curl_url_cleanup,
        curl_url_set,
        curl_url_get,
        curl_free,
        idn_to_ascii,
        curl_mime_init,
        curl_mime_addpart,
        curl_mime_name,
        curl_mime_data,
        curl_mime_filename,
        curl_mime_type,
        curl_mime_free,
        curl_easy_reset,
        curl_multi_init,
        curl_multi_add_handle,
        curl_multi_remove_handle,
        curl_multi_perform,
        curl_multi_poll,
        curl_multi_info_read,
        curl_multi_cleanup,
    };
    return &api;
}
