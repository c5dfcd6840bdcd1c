// HTTP exchanges through libcurl, one easy handle per request, so that
// concurrent jobs share nothing but the library.
#include <mutex>

#include <curl/curl.h>

#include "ia/coeur.h"

namespace tovani::ia::detail {

namespace {

struct Lecture {
  std::string corps;
  std::size_t max = 0;
  bool trop = false;
};

std::size_t ecrire(char* donnees, std::size_t taille, std::size_t n, void* p) {
  auto& l = *static_cast<Lecture*>(p);
  const std::size_t recu = taille * n;
  if (l.corps.size() + recu > l.max) {
    l.corps.append(donnees, l.max - l.corps.size());
    l.trop = true;
    return 0;  // stops the transfer: the rest is never read
  }
  l.corps.append(donnees, recu);
  return recu;
}

// A caller that stops, or whose deadline passes, ends the transfer.
int progression(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const taches::Contexte*>(p)->Fini() ? 1 : 0;
}

void initialiser() {
  static std::once_flag une;
  std::call_once(une, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

ReponseHTTP Echanger(const RequeteHTTP& r, const taches::Contexte& c, std::chrono::milliseconds limite,
                     std::size_t maxCorps) {
  const auto delai = c.Reste(limite);
  if (delai.count() <= 0) return {};
  initialiser();
  std::unique_ptr<CURL, void (*)(CURL*)> e(curl_easy_init(), curl_easy_cleanup);
  if (!e) return {};
  curl_slist* liste = nullptr;
  for (const auto& h : r.entetes) liste = curl_slist_append(liste, h.c_str());
  // No "100-continue" round trip: the servers answer at once.
  if (r.post) liste = curl_slist_append(liste, "Expect:");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> entetes(liste, curl_slist_free_all);

  Lecture l{{}, maxCorps, false};
  CURL* h = e.get();
  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(delai.count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, entetes.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, ecrire);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &l);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progression);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &c);
  if (r.post) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.corps.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.corps.size()));
  }
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && l.trop)) return {};
  long statut = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &statut);
  return {statut, std::move(l.corps)};
}

}  // namespace tovani::ia::detail
