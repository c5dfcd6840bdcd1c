// libcurl, reached through a table of its functions. On Linux the library
// is loaded the first time the table is asked for, so that a host that
// never pushes nor asks the assistant does not carry libcurl and the dozen
// libraries it brings (about 4 MB resident). When it cannot be loaded, the
// table's functions fail: no handle is made, no transfer starts.
#pragma once

#include <curl/curl.h>

namespace tovani::curl {

struct Api {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
};

// Loaded and initialised once (curl_global_init), kept for the life of the
// process; a failure is logged once.
const Api& Charger();

namespace detail {
// The table of a library that could not be loaded: every handle is null and
// every call fails.
Api Absente();
}  // namespace detail

}  // namespace tovani::curl
