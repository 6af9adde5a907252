#pragma once
// libcurl, loaded on first use (docs/design.md, library families): the
// program links none of libcurl and its two dozen libraries, so a start
// that sends nothing never loads them. Code includes <curl/curl.h> for its
// types and constants and calls the library through this table.
#include <curl/curl.h>

#include <string>

namespace cv::service {

struct CurlApi {
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    void (*easy_cleanup)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    CURLSH* (*share_init)();
    CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...);
    // The URL parser (links, hosts and paths of the link downloader).
    CURLU* (*url)();
    void (*url_cleanup)(CURLU*);
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
    CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
    void (*free)(void*);
    // An international host name in its ASCII (punycode) form, by libidn2
    // (UTF-8 in, whatever the locale; libcurl's own conversion goes through
    // the locale); empty when it can't be converted.
    std::string (*idn_to_ascii)(const std::string& utf8_host);
    // Multipart forms (the community uploads).
    curl_mime* (*mime_init)(CURL*);
    curl_mimepart* (*mime_addpart)(curl_mime*);
    CURLcode (*mime_name)(curl_mimepart*, const char*);
    CURLcode (*mime_data)(curl_mimepart*, const char*, size_t);
    CURLcode (*mime_filename)(curl_mimepart*, const char*);
    CURLcode (*mime_type)(curl_mimepart*, const char*);
    void (*mime_free)(curl_mime*);
    // Back to a fresh handle's options, keeping what it caches.
    void (*easy_reset)(CURL*);
    // The multi interface, for a transfer that waits on its socket itself.
    CURLM* (*multi_init)();
    CURLMcode (*multi_add_handle)(CURLM*, CURL*);
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
    CURLMcode (*multi_perform)(CURLM*, int*);
    CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned int, int, int*);
    CURLMsg* (*multi_info_read)(CURLM*, int*);
    CURLMcode (*multi_cleanup)(CURLM*);
};

// The loaded library, initialised (curl_global_init ran once); none when the
// module cannot be loaded (the reason in `error`). From any thread.
const CurlApi* curl_api(std::string* error = nullptr);

}  // namespace cv::service

// The module's one export (service/curl_module.cpp).
extern "C" const cv::service::CurlApi* cv_http_curl();
