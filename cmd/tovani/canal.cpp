// The loopback channel seen from the tool: the description file and one POST
// /local. libcurl, already a dependency of the host, covers connection,
// sending and reading under one time limit; a hand-written client would have
// to redo that and HTTP's framing.
#include <curl/curl.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "outil.h"
#include "systeme/systeme.h"

namespace tovani::outil {

namespace {

constexpr std::string_view pasLance = "Tovani n'est pas lancé sur cet ordinateur";
constexpr std::string_view illisible = "fichier du canal local illisible";
constexpr std::string_view sansReponse = "pas de réponse de l'hôte";
constexpr std::int64_t portMax = 65535;

struct Corps {
  std::string texte;
  bool plein = false;
};

// Keeps the first bytes up to the cap; past it the transfer stops.
std::size_t recevoir(char* donnees, std::size_t taille, std::size_t n, void* utilisateur) {
  auto& corps = *static_cast<Corps*>(utilisateur);
  const std::size_t total = taille * n;
  const std::size_t place = maxReponse - corps.texte.size();
  if (total > place) {
    corps.texte.append(donnees, place);
    corps.plein = true;
    return 0;
  }
  corps.texte.append(donnees, total);
  return total;
}

struct Liberer {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

Resultat<InfosLocales> Infos() {
  const fs::path chemin = FichierLocal();
  const auto texte = systeme::LireFichier(chemin);
  if (!texte) return echec(std::string(pasLance));
  auto infos = json::Decoder<InfosLocales>(*texte);
  if (!infos || infos->Port <= 0 || infos->Port > portMax) return echec(std::string(illisible));
  return infos;
}

Resultat<Reponse> Demander(const RequeteLocale& requete) {
  auto infos = Infos();
  if (!infos) return std::unexpected(infos.error());

  static const bool pret = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  std::unique_ptr<CURL, Liberer> c(pret ? curl_easy_init() : nullptr);
  if (!c) return echec(std::string(sansReponse));

  const std::string adresse = fmt::format("http://127.0.0.1:{}/local", infos->Port);
  std::string autorisation = "Authorization: Bearer ";
  autorisation += infos->Jeton;
  const std::string corps = json::Encoder(requete);
  curl_slist* liste = nullptr;
  for (const std::string& e : {autorisation, std::string("Content-Type: application/json"),
                               // The host never answers "100 Continue": waiting
                               // for it would eat the status line's half second.
                               std::string("Expect:")}) {
    curl_slist* suite = curl_slist_append(liste, e.c_str());
    if (!suite) {
      curl_slist_free_all(liste);
      return echec(std::string(sansReponse));
    }
    liste = suite;
  }
  std::unique_ptr<curl_slist, Liberer> entetes(liste);

  Corps recu;
  CURL* h = c.get();
  curl_easy_setopt(h, CURLOPT_URL, adresse.c_str());
  // The token goes to the host only, never through a proxy from the environment.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, entetes.get());
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, corps.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corps.size()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(Limite(requete).count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, recevoir);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &recu);

  const CURLcode r = curl_easy_perform(h);
  if (r != CURLE_OK && !(r == CURLE_WRITE_ERROR && recu.plein)) return echec(std::string(sansReponse));
  Reponse reponse;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reponse.Statut);
  reponse.Texte = std::move(recu.texte);
  return reponse;
}

}  // namespace tovani::outil
