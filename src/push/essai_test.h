// A clock whose time moves only when the test says, a transport that
// records requests and answers from a script, and a throw-away P-256 key.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "push/push.h"
#include "systeme/journal.h"

namespace tovani::push::essai {

namespace fs = std::filesystem;

// The timers run on the thread that calls Avancer, so a test sees their effects as soon as it
// returns.
class FausseHorloge final : public Horloge {
 public:
  explicit FausseHorloge(Date t) : t_(t) {}
  Date Maintenant() override {
    std::lock_guard l(mu_);
    return t_;
  }
  void Programmer(std::chrono::nanoseconds apres, std::function<void()> f) override {
    std::lock_guard l(mu_);
    // Stored under the absolute due time, which keeps the map in firing order. After Arreter new
    // timers are dropped.
    if (!arrete_) rappels_.emplace(t_ + apres, std::move(f));
  }
  void Arreter() override {
    std::lock_guard l(mu_);
    arrete_ = true;
    rappels_.clear();
  }
  // Moves time on, running the timers that fall due on the way, in order.
  void Avancer(std::chrono::nanoseconds d) {
    Date fin;
    {
      std::lock_guard l(mu_);
      // The end is fixed once, before any timer moves t_.
      fin = t_ + d;
    }
    for (;;) {
      std::function<void()> f;
      {
        std::lock_guard l(mu_);
        auto it = rappels_.begin();
        // A timer due exactly at the end still runs. One that sets itself again is picked up too:
        // with a five-second period, Avancer of ten seconds runs it at 5 and at 10.
        if (it == rappels_.end() || it->first > fin) break;
        // The clock stands at the due time while the timer runs, so what it schedules counts from
        // there and not from the end.
        t_ = it->first;
        f = std::move(it->second);
        rappels_.erase(it);
      }
      // Called without mu_, since the timer may itself call Maintenant or Programmer, which take
      // it.
      f();
    }
    std::lock_guard l(mu_);
    t_ = fin;
  }
  std::size_t Prevus() {
    std::lock_guard l(mu_);
    return rappels_.size();
  }

 private:
  std::mutex mu_;
  Date t_;
  std::multimap<Date, std::function<void()>> rappels_;
  bool arrete_ = false;
};

struct Envoi {
  Requete requete;
  // Names are compared exactly, case included; a missing header gives an empty string.
  std::string entete(const std::string& nom) const {
    for (const auto& [n, v] : requete.Entetes) {
      if (n == nom) return v;
    }
    return "";
  }
  std::string type() const { return entete("apns-push-type"); }
  // The device token at the end of the path.
  std::string jeton() const { return requete.URL.substr(requete.URL.rfind('/') + 1); }
  json::Noeud charge() const { return json::Document::Lire(requete.Corps)->Racine(); }
};

// Answers at once, from `Repondre` (200 without one).
class FauxTransport final : public Transport {
 public:
  // Shared between the test and the transport, so the test can set answers and read requests while
  // Push owns the transport, and after it is gone.
  struct Etat {
    std::mutex mu;
    std::vector<Envoi> envois;
    std::function<Reponse(const Requete&)> Repondre;
  };
  explicit FauxTransport(std::shared_ptr<Etat> e) : e_(std::move(e)) {}
  void Envoyer(Requete r, Rappel fin) override {
    std::function<Reponse(const Requete&)> repondre;
    {
      std::lock_guard l(e_->mu);
      e_->envois.push_back({r});
      // Copied under the lock and called outside it: fin may send again at once, as Push does
      // after BadDeviceToken, and that second Envoyer needs the same mutex.
      repondre = e_->Repondre;
    }
    fin(repondre ? repondre(r) : Reponse{200, ""});
  }
  void Arreter() override {}

 private:
  std::shared_ptr<Etat> e_;
};

// A new P-256 key in PKCS#8 PEM at `fichier`; returns its public half in PEM.
inline std::string NouvelleCle(const fs::path& fichier) {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  std::string publique;
  if (!k) return publique;
  fs::create_directories(fichier.parent_path());
  if (FILE* f = std::fopen(fichier.c_str(), "w")) {
    // No cipher is given, so the key is written unencrypted and can be read back without a
    // passphrase.
    PEM_write_PKCS8PrivateKey(f, k, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
  }
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(b, k);
  char* p = nullptr;
  const long n = BIO_get_mem_data(b, &p);
  // p points into the BIO's own memory, so the text is copied before BIO_free.
  publique.assign(p, static_cast<std::size_t>(n));
  BIO_free(b);
  EVP_PKEY_free(k);
  return publique;
}

// The log goes to a temporary file while this lives.
class JournalEssai {
 public:
  JournalEssai() : f_(std::tmpfile()) { journal::DefinirSortie(f_); }
  ~JournalEssai() {
    // The log is pointed back at stderr before the file closes, so no later line goes to a closed
    // file.
    journal::DefinirSortie(stderr);
    std::fclose(f_);
  }
  JournalEssai(const JournalEssai&) = delete;
  JournalEssai& operator=(const JournalEssai&) = delete;
  std::string Texte() {
    std::fflush(f_);
    // Reads from the start each time, so the result is everything logged since construction.
    // Reading to the end also leaves the position where the next line must go.
    std::rewind(f_);
    std::string t;
    char b[4096];
    while (std::size_t n = std::fread(b, 1, sizeof b, f_)) t.append(b, n);
    return t;
  }

 private:
  std::FILE* f_;
};

inline Agent UnAgent(std::string id, std::string nom, EtatAgent etat) {
  Agent a;
  a.ID = std::move(id);
  a.Nom = std::move(nom);
  a.Compte = "mivo";
  a.Etat = std::move(etat);
  return a;
}

// A service on a fake clock and transport, in a throw-away folder.
class AvecPush : public ::testing::Test {
 protected:
  void SetUp() override {
    char modele[] = "/tmp/tovani-push-XXXXXX";
    // mkdtemp writes the chosen name into its argument, which is why modele is a writable array.
    dossier = ::mkdtemp(modele);
    cle.Fichier = dossier / "AuthKey_ABCDE12345.p8";
    cle.IDCle = "ABCDE12345";
    cle.Equipe = "EQUIPE1234";
    cle.Sujet = "tovani.app";
    publique = NouvelleCle(cle.Fichier);
  }
  void TearDown() override {
    // Push keeps its registry in this folder, so it is stopped and released before the folder is
    // removed.
    if (p) p->Arreter();
    p.reset();
    std::error_code ec;
    fs::remove_all(dossier, ec);
  }
  // 2026-03-02 10:00:00 UTC, a Monday.
  static Date debut() { return Date(Date::Horloge::time_point(std::chrono::seconds(1772445600))); }

  // Calling it again acts like a restart: a new Push reads the same folder, with the clock back at
  // debut() and the recorded requests kept.
  void creer() {
    auto h = std::make_unique<FausseHorloge>(debut());
    // The raw pointer is taken before ownership moves to Push; it is valid only as long as that
    // Push lives.
    horloge = h.get();
    p = Push::Nouveau(dossier, cle, std::make_unique<FauxTransport>(transport), std::move(h));
  }
  std::vector<Envoi> envois() {
    std::lock_guard l(transport->mu);
    return transport->envois;
  }
  std::vector<Envoi> prendre() {
    std::lock_guard l(transport->mu);
    // Hands over the requests and leaves the list empty, so the next call returns only what came
    // after.
    return std::exchange(transport->envois, {});
  }

  fs::path dossier;
  Cle cle;
  std::string publique;
  std::shared_ptr<FauxTransport::Etat> transport = std::make_shared<FauxTransport::Etat>();
  FausseHorloge* horloge = nullptr;
  std::shared_ptr<Push> p;
};

}  // namespace tovani::push::essai
