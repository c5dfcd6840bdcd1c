// Requests to APNs over HTTP/2 and TLS through libcurl: one multi handle on
// one worker task, whose connection cache keeps one multiplexed connection
// per host across pushes.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "push/push.h"
#include "systeme/curl.h"
#include "systeme/taches.h"

namespace tovani::push {

namespace {

// The longest wait between two looks at the transfers; new requests, curl's
// own timers and a stop wake the task sooner.
constexpr int attenteMaxMs = 1000;
// Real time that Arreter gives the queued and running requests to finish before it stops the
// worker.
constexpr auto graceArret = 2s;

// Owns what curl uses in place during a transfer: the body, the header list and the buffer that
// receives the answer. It must stay at one address until the easy handle is gone, hence the
// unique_ptr around it.
struct Transfert {
  Requete requete;
  Transport::Rappel fin;
  std::string corps;
  curl_slist* entetes = nullptr;
  CURL* e = nullptr;
  ~Transfert() {
    const auto& api = curl::Charger();
    // The handle goes first because it still refers to the header list.
    if (e) api.easy_cleanup(e);
    api.slist_free_all(entetes);
  }
};

std::size_t ecrire(char* donnees, std::size_t taille, std::size_t n, void* p) {
  auto& t = *static_cast<Transfert*>(p);
  const std::size_t recu = taille * n;
  // The rest is read and dropped, so the connection stays usable.
  if (t.corps.size() < corpsGarde) t.corps.append(donnees, std::min(recu, corpsGarde - t.corps.size()));
  return recu;
}

// Callers touch only the queue and the counters, under mu_; the worker alone drives the transfers.
// multi_wakeup is the one multi call made from other threads while it runs, as libcurl allows.
class HTTP2 final : public Transport {
 public:
  explicit HTTP2(const Cle& c) : autorite_(c.Autorite.string()), limite_(c.Limite) {
    multi_ = api_.multi_init();
    if (multi_) {
      api_.multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
      taches_.Lancer([this](std::stop_token arret) { boucle(arret); });
    }
  }
  ~HTTP2() override {
    Arreter();
    // Runs after the worker has stopped. Each handle leaves the multi before its Transfert cleans
    // it up, and transfers still open here end without their fin being called.
    for (auto& [e, t] : enCours_) api_.multi_remove_handle(multi_, e);
    enCours_.clear();
    if (multi_) api_.multi_cleanup(multi_);
  }

  // After a stop the request is dropped without an answer. With no multi handle or a full queue,
  // fin gets status 0 at once, on the caller's thread and outside the lock, so it may call Envoyer
  // again.
  void Envoyer(Requete r, Rappel fin) override {
    {
      std::lock_guard l(mu_);
      if (arrete_) return;
      if (multi_ && nombre_ < envoisEnAttente) {
        ++nombre_;
        file_.push_back({std::move(r), std::move(fin)});
        api_.multi_wakeup(multi_);
        return;
      }
    }
    fin(Reponse{0, "réseau"});
  }

  void Arreter() override {
    {
      // What is already out (the shutdown's own notice) gets a short grace.
      std::unique_lock l(mu_);
      if (arrete_) return;
      // Set before the wait, so nombre_ can only fall during the grace.
      arrete_ = true;
      vide_.wait_for(l, graceArret, [this] { return nombre_ == 0; });
    }
    // The stop is requested before the wakeup; otherwise the worker could wake, see no stop and
    // poll again.
    taches_.DemanderArret();
    if (multi_) api_.multi_wakeup(multi_);
    taches_.Arreter();
  }

 private:
  struct Attente {
    Requete r;
    Rappel fin;
  };

  void demarrer(Attente a) {
    auto t = std::make_unique<Transfert>();
    t->requete = std::move(a.r);
    t->fin = std::move(a.fin);
    t->e = api_.easy_init();
    if (!t->e) return terminer(std::move(t), Reponse{0, "réseau"});
    for (const auto& [nom, valeur] : t->requete.Entetes) t->entetes = api_.slist_append(t->entetes, (nom + ": " + valeur).c_str());
    // An empty value removes the header curl may add itself, which would make it wait for a
    // go-ahead before sending the body.
    t->entetes = api_.slist_append(t->entetes, "Expect:");
    CURL* e = t->e;
    api_.easy_setopt(e, CURLOPT_URL, t->requete.URL.c_str());
    api_.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    api_.easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    // Makes a new request wait to learn whether a pending connection can multiplex, instead of
    // opening another.
    api_.easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
    api_.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    api_.easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    api_.easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!autorite_.empty()) api_.easy_setopt(e, CURLOPT_CAINFO, autorite_.c_str());
    api_.easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limite_.count()));
    api_.easy_setopt(e, CURLOPT_HTTPHEADER, t->entetes);
    api_.easy_setopt(e, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying the bytes, so they must live in the Transfert and
    // not in a local.
    api_.easy_setopt(e, CURLOPT_POSTFIELDS, t->requete.Corps.data());
    api_.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->requete.Corps.size()));
    api_.easy_setopt(e, CURLOPT_WRITEFUNCTION, ecrire);
    api_.easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    if (api_.multi_add_handle(multi_, e) != CURLM_OK) return terminer(std::move(t), Reponse{0, "réseau"});
    enCours_.emplace(e, std::move(t));
  }

  void terminer(std::unique_ptr<Transfert> t, Reponse r) {
    {
      std::lock_guard l(mu_);
      if (--nombre_ == 0) vide_.notify_all();
    }
    // Taken out before t is destroyed; fin then runs with the handle freed and mu_ released.
    auto fin = std::move(t->fin);
    t.reset();
    fin(std::move(r));
  }

  void boucle(std::stop_token arret) {
    while (!arret.stop_requested()) {
      std::deque<Attente> nouveaux;
      {
        std::lock_guard l(mu_);
        // Emptied in one swap so that demarrer runs unlocked: on failure it calls terminer, which
        // takes mu_ itself.
        nouveaux.swap(file_);
      }
      for (auto& a : nouveaux) demarrer(std::move(a));
      int actifs = 0;
      api_.multi_perform(multi_, &actifs);
      int restants = 0;
      while (CURLMsg* m = api_.multi_info_read(multi_, &restants)) {
        if (m->msg != CURLMSG_DONE) continue;
        // Read before multi_remove_handle, after which the message is no longer valid.
        CURL* e = m->easy_handle;
        const CURLcode code = m->data.result;
        auto it = enCours_.find(e);
        if (it == enCours_.end()) continue;
        auto t = std::move(it->second);
        enCours_.erase(it);
        api_.multi_remove_handle(multi_, e);
        Reponse r{0, "réseau"};
        if (code == CURLE_OK) {
          long statut = 0;
          api_.easy_getinfo(e, CURLINFO_RESPONSE_CODE, &statut);
          r = Reponse{static_cast<int>(statut), std::move(t->corps)};
        }
        terminer(std::move(t), std::move(r));
      }
      if (arret.stop_requested()) break;
      // A wakeup sent just before this call is not lost: it makes the poll return at once.
      api_.multi_poll(multi_, nullptr, 0, attenteMaxMs, nullptr);
    }
  }

  const curl::Api& api_ = curl::Charger();
  const std::string autorite_;
  const std::chrono::milliseconds limite_;
  CURLM* multi_ = nullptr;
  std::mutex mu_;
  std::condition_variable vide_;
  bool arrete_ = false;
  std::size_t nombre_ = 0;  // queued or in flight
  std::deque<Attente> file_;
  std::map<CURL*, std::unique_ptr<Transfert>> enCours_;  // the worker's alone
  taches::Groupe taches_;
};

}  // namespace

std::unique_ptr<Transport> TransportHTTP2(const Cle& c) { return std::make_unique<HTTP2>(c); }

}  // namespace tovani::push
