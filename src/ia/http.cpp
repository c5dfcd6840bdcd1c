// HTTP exchanges through libcurl, one handle per request, so that
// concurrent jobs share nothing but the library. The transfer runs in a
// multi handle that the caller's stop wakes at once.
#include <stop_token>

#include "ia/coeur.h"
#include "systeme/curl.h"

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

// The longest wait between two looks at the transfer; curl's own timers
// and a stop wake it sooner.
constexpr int attenteMaxMs = 1000;

}  // namespace

ReponseHTTP Echanger(const RequeteHTTP& r, const taches::Contexte& c, std::chrono::milliseconds limite,
                     std::size_t maxCorps) {
  const auto delai = c.Reste(limite);
  if (delai.count() <= 0) return {};
  const auto& api = curl::Charger();
  std::unique_ptr<CURL, void (*)(CURL*)> e(api.easy_init(), api.easy_cleanup);
  if (!e) return {};
  curl_slist* liste = nullptr;
  for (const auto& h : r.entetes) liste = api.slist_append(liste, h.c_str());
  // No "100-continue" round trip: the servers answer at once.
  if (r.post) liste = api.slist_append(liste, "Expect:");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> entetes(liste, api.slist_free_all);

  Lecture l{{}, maxCorps, false};
  CURL* h = e.get();
  api.easy_setopt(h, CURLOPT_URL, r.url.c_str());
  api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  api.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(delai.count()));
  api.easy_setopt(h, CURLOPT_HTTPHEADER, entetes.get());
  api.easy_setopt(h, CURLOPT_WRITEFUNCTION, ecrire);
  api.easy_setopt(h, CURLOPT_WRITEDATA, &l);
  if (r.post) {
    api.easy_setopt(h, CURLOPT_POSTFIELDS, r.corps.data());
    api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.corps.size()));
  }
  std::unique_ptr<CURLM, CURLMcode (*)(CURLM*)> m(api.multi_init(), api.multi_cleanup);
  if (!m || api.multi_add_handle(m.get(), h) != CURLM_OK) return {};
  CURLcode code = CURLE_ABORTED_BY_CALLBACK;
  {
    std::stop_callback reveil(c.arret, [&api, multi = m.get()] { api.multi_wakeup(multi); });
    int actifs = 1;
    while (!c.Fini()) {
      if (api.multi_perform(m.get(), &actifs) != CURLM_OK) break;
      if (actifs == 0) {
        int restants = 0;
        if (CURLMsg* fin = api.multi_info_read(m.get(), &restants); fin && fin->msg == CURLMSG_DONE) {
          code = fin->data.result;
        }
        break;
      }
      if (api.multi_poll(m.get(), nullptr, 0, attenteMaxMs, nullptr) != CURLM_OK) break;
    }
  }
  api.multi_remove_handle(m.get(), h);
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && l.trop)) return {};
  long statut = 0;
  api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &statut);
  return {statut, std::move(l.corps)};
}

}  // namespace tovani::ia::detail
