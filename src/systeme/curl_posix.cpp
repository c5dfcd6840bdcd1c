/*
 * Fills the libcurl table at run time. Charger runs the loading once: open the library, look up
 * each function by name, then initialise it globally. If one of these steps fails, the table from
 * Absente takes its place, so callers get a usable table either way.
 */
#include <dlfcn.h>

#include "systeme/curl.h"
#include "systeme/journal.h"

namespace tovani::curl {

namespace {

constexpr const char* bibliotheque = "libcurl.so.4";

// F is deduced from the field being filled, so the pointer takes the type declared in the curl
// headers.
template <class F>
bool resoudre(void* b, const char* nom, F& f) {
  f = reinterpret_cast<F>(::dlsym(b, nom));
  return f != nullptr;
}

Api charger() {
  void* b = ::dlopen(bibliotheque, RTLD_NOW | RTLD_LOCAL);
  if (!b) {
    // Read once and kept, because dlerror clears its message when called.
    const char* e = ::dlerror();
    journal::Log("libcurl ne se charge pas ({}) : ni notifications ni assistant.", e ? e : bibliotheque);
    return detail::Absente();
  }
  Api a;
  decltype(&::curl_global_init) initialiser = nullptr;
  // The chain stops at the first missing symbol and leaves the later fields unset, so this table
  // may only be returned when complet is true.
  const bool complet =
      resoudre(b, "curl_global_init", initialiser) && resoudre(b, "curl_easy_init", a.easy_init) &&
      resoudre(b, "curl_easy_cleanup", a.easy_cleanup) && resoudre(b, "curl_easy_setopt", a.easy_setopt) &&
      resoudre(b, "curl_easy_getinfo", a.easy_getinfo) && resoudre(b, "curl_slist_append", a.slist_append) &&
      resoudre(b, "curl_slist_free_all", a.slist_free_all) && resoudre(b, "curl_multi_init", a.multi_init) &&
      resoudre(b, "curl_multi_cleanup", a.multi_cleanup) && resoudre(b, "curl_multi_setopt", a.multi_setopt) &&
      resoudre(b, "curl_multi_add_handle", a.multi_add_handle) &&
      resoudre(b, "curl_multi_remove_handle", a.multi_remove_handle) &&
      resoudre(b, "curl_multi_perform", a.multi_perform) && resoudre(b, "curl_multi_poll", a.multi_poll) &&
      resoudre(b, "curl_multi_wakeup", a.multi_wakeup) && resoudre(b, "curl_multi_info_read", a.multi_info_read);
  if (!complet) {
    journal::Log("libcurl ({}) incomplète : ni notifications ni assistant.", bibliotheque);
    return detail::Absente();
  }
  if (initialiser(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    journal::Log("libcurl ne s'initialise pas : ni notifications ni assistant.");
    return detail::Absente();
  }
  return a;  // the library stays loaded
}

}  // namespace

const Api& Charger() {
  // Static initialisation makes concurrent first callers wait for a single load. A failed result
  // is kept too: it is not tried again.
  static const Api api = charger();
  return api;
}

}  // namespace tovani::curl
