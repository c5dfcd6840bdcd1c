// Windows links libcurl in: the table points at it directly.
#include "systeme/curl.h"
#include "systeme/journal.h"

namespace tovani::curl {

const Api& Charger() {
  // Runs once even when several threads arrive together, and curl_global_init comes before any
  // handle can be made.
  static const Api api = [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      journal::Log("libcurl ne s'initialise pas : ni notifications ni assistant.");
      return detail::Absente();
    }
    // Values are matched by position, so they must follow the field order of Api. Swapping
    // multi_add_handle and multi_remove_handle would still compile, since their types are the
    // same.
    return Api{curl_easy_init,         curl_easy_cleanup,   curl_easy_setopt,   curl_easy_getinfo,
               curl_slist_append,      curl_slist_free_all, curl_multi_init,    curl_multi_cleanup,
               curl_multi_setopt,      curl_multi_add_handle, curl_multi_remove_handle, curl_multi_perform,
               curl_multi_poll,        curl_multi_wakeup,   curl_multi_info_read};
  }();
  return api;
}

}  // namespace tovani::curl
