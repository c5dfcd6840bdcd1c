/*
 * Builds the table used when libcurl is unavailable. Every entry points to a real function that
 * does nothing but report failure, so callers can call through the table without testing for null
 * pointers.
 */
#include "systeme/curl.h"

namespace tovani::curl::detail {

namespace {

// g++ cannot turn a variadic lambda into a function pointer.
CURLcode optionRefusee(CURL*, CURLoption, ...) { return CURLE_FAILED_INIT; }
CURLcode infoRefusee(CURL*, CURLINFO, ...) { return CURLE_FAILED_INIT; }
CURLMcode optionMultiRefusee(CURLM*, CURLMoption, ...) { return CURLM_BAD_HANDLE; }

}  // namespace

Api Absente() {
  Api a;
  a.easy_init = []() -> CURL* { return nullptr; };
  a.easy_cleanup = [](CURL*) {};
  a.easy_setopt = optionRefusee;
  a.easy_getinfo = infoRefusee;
  a.slist_append = [](curl_slist*, const char*) -> curl_slist* { return nullptr; };
  a.slist_free_all = [](curl_slist*) {};
  a.multi_init = []() -> CURLM* { return nullptr; };
  a.multi_cleanup = [](CURLM*) { return CURLM_BAD_HANDLE; };
  a.multi_setopt = optionMultiRefusee;
  a.multi_add_handle = [](CURLM*, CURL*) { return CURLM_BAD_HANDLE; };
  a.multi_remove_handle = [](CURLM*, CURL*) { return CURLM_BAD_HANDLE; };
  // The running count is left unwritten, so a caller must look at the returned code before reading
  // it.
  a.multi_perform = [](CURLM*, int*) { return CURLM_BAD_HANDLE; };
  a.multi_poll = [](CURLM*, curl_waitfd*, unsigned int, int, int*) { return CURLM_BAD_HANDLE; };
  a.multi_wakeup = [](CURLM*) { return CURLM_BAD_HANDLE; };
  // Null means no message, which ends a loop that drains messages at once; the count is not
  // written here either.
  a.multi_info_read = [](CURLM*, int*) -> CURLMsg* { return nullptr; };
  return a;
}

}  // namespace tovani::curl::detail
