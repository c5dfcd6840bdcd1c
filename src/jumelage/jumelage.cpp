// The pairing store: code, window, lock-out and the list of paired phones.
#include <algorithm>
#include <map>
#include <mutex>

#include "jumelage/interne.h"

namespace tovani::jumelage {

struct Jumelage::Etat {
  mutable std::mutex mu;
  std::filesystem::path fichier;
  Horloge horloge;
  Enregistreur ecrire;
  std::string code;
  Date codeCree;
  std::vector<Appareil> appareils;
  Date ouvertJusqua;  // zero: closed
  // Wrong codes and lock-outs of one source address.
  struct Source {
    int essais = 0;
    int series = 0;  // lock-outs since its last success
    Date bloqueJusqua;
  };
  std::map<std::string, Source, std::less<>> sources;
  // The bucket of wrong codes shared by every address, as of jetonsLe.
  double jetons = essaisCommunsMax;
  Date jetonsLe;
  std::uint64_t version = 0;  // of the list, counted at each change

  // Taken after mu is released: a slow disk never holds a reader of the list.
  std::mutex muFichier;
  std::uint64_t ecrite = 0;  // the version the file holds

  // All below run under mu.
  void nouveauCode() {
    code = detail::NouveauCode();
    codeCree = horloge();
    for (auto& [adresse, s] : sources) s.essais = 0;
  }
  void renouvelerSiPerime(Date maintenant) {
    if (maintenant - codeCree > dureeCode) nouveauCode();
  }
  struct Copie {
    std::uint64_t version;
    std::vector<Appareil> appareils;
  };
  Copie changer() { return {++version, appareils}; }
  Source& source(std::string_view adresse, Date maintenant) {
    if (auto it = sources.find(adresse); it != sources.end()) return it->second;
    if (sources.size() >= adressesSuiviesMax) {
      std::erase_if(sources, [&](const auto& s) { return !(maintenant < s.second.bloqueJusqua); });
    }
    return sources.emplace(std::string(adresse), Source{}).first->second;
  }
  // The bucket refilled up to now; whether it still takes a wrong code.
  bool reste(Date maintenant) {
    if (jetonsLe.EstZero()) jetonsLe = maintenant;
    const auto ecoule = std::chrono::duration<double>(maintenant - jetonsLe).count();
    if (ecoule > 0) {
      jetons = std::min<double>(essaisCommunsMax,
                                jetons + ecoule / std::chrono::duration<double>(recuperationEssai).count());
      jetonsLe = maintenant;
    }
    return jetons >= 1;
  }

  // Without mu; the newest copy wins whatever order the writers come in.
  void enregistrer(const Copie& c) {
    std::lock_guard verrou(muFichier);
    if (c.version <= ecrite) return;
    ecrire(c.appareils);
    ecrite = c.version;
  }

  // A phone seen: saved soon rather than at once. While one such save is
  // written, those asked meanwhile become one more, of the newest list: a
  // crowd of connections costs two writes, not a thread blocked each.
  std::mutex muVu;
  bool vuEnCours = false, vuEncore = false;
  void enregistrerBientot() {
    {
      std::lock_guard verrou(muVu);
      if (vuEnCours) {
        vuEncore = true;
        return;
      }
      vuEnCours = true;
    }
    for (;;) {
      Copie c;
      {
        std::lock_guard verrou(mu);
        c = {version, appareils};
      }
      enregistrer(c);
      std::lock_guard verrou(muVu);
      if (!vuEncore) {
        vuEnCours = false;
        return;
      }
      vuEncore = false;
    }
  }
};

namespace {

// 30 s, 60 s, 2, 4, 8 min, then the cap. Computed without a shift that could
// overflow: a wrapped length would be negative and lock nothing.
std::chrono::nanoseconds dureeBlocage(int series) {
  std::chrono::nanoseconds d = premierBlocage;
  for (int i = 0; i < series && d < blocageMax; ++i) d *= 2;
  return std::min<std::chrono::nanoseconds>(d, blocageMax);
}

}  // namespace

Jumelage::Jumelage(std::unique_ptr<Etat> etat) : e_(std::move(etat)) {}
Jumelage::Jumelage(Jumelage&&) noexcept = default;
Jumelage::~Jumelage() = default;

Jumelage Jumelage::Nouveau(const std::filesystem::path& dossier, Horloge horloge, Enregistreur enregistreur) {
  auto e = std::make_unique<Etat>();
  e->fichier = dossier / fichierAppareils;
  e->ecrire = enregistreur ? std::move(enregistreur)
                           : Enregistreur([f = e->fichier](const std::vector<Appareil>& l) { detail::Enregistrer(f, l); });
  e->horloge = horloge ? std::move(horloge) : Horloge([] { return Date::Maintenant(); });
  e->appareils = detail::Charger(e->fichier);
  e->nouveauCode();
  return Jumelage(std::move(e));
}

void Jumelage::prevenir() const {
  if (SurChangement) SurChangement();
}

CodeActuel Jumelage::Code() {
  std::lock_guard verrou(e_->mu);
  e_->renouvelerSiPerime(e_->horloge());
  return {e_->code, e_->codeCree + dureeCode};
}

void Jumelage::Ouvrir() {
  std::lock_guard verrou(e_->mu);
  e_->ouvertJusqua = e_->horloge() + dureeFenetre;
}

void Jumelage::Renouveler() {
  {
    std::lock_guard verrou(e_->mu);
    e_->ouvertJusqua = e_->horloge() + dureeFenetre;
    e_->nouveauCode();
  }
  prevenir();
}

std::vector<Appareil> Jumelage::Appareils() const {
  std::lock_guard verrou(e_->mu);
  return e_->appareils;
}

Tentative Jumelage::Jumeler(std::string_view code, std::string_view id, std::string_view nom,
                            std::string_view modele, std::string_view adresse) {
  std::string jeton;
  Etat::Copie copie;
  {
    std::lock_guard verrou(e_->mu);
    Etat& e = *e_;
    const Date maintenant = e.horloge();
    // With no phone paired yet, pairing needs no open window.
    if (!e.appareils.empty() && !(maintenant < e.ouvertJusqua)) return {Issue::Ferme, {}};
    // Refused without counting, so a lock-out cannot be extended by guessing.
    if (!e.reste(maintenant)) return {Issue::Bloque, {}};
    Etat::Source& s = e.source(adresse, maintenant);
    if (maintenant < s.bloqueJusqua) return {Issue::Bloque, {}};
    e.renouvelerSiPerime(maintenant);
    if (detail::EgauxTempsConstant(code, e.code)) {
      s.series = 0;
      jeton = detail::NouveauJeton();
      // A re-paired phone keeps one entry, at the end, and its old token dies.
      std::erase_if(e.appareils, [&](const Appareil& a) { return a.ID == id; });
      e.appareils.push_back(Appareil{std::string(id), std::string(nom), std::string(modele), Empreinte(jeton),
                                     e.horloge(), std::nullopt});
      copie = e.changer();
      e.nouveauCode();
    } else {
      e.jetons -= 1;
      if (++s.essais < essaisParCode) return {Issue::MauvaisCode, {}};
      // This address is locked out; the others go on.
      s.bloqueJusqua = maintenant + dureeBlocage(s.series);
      ++s.series;
      e.nouveauCode();
      return {Issue::Bloque, {}};
    }
  }
  e_->enregistrer(copie);
  prevenir();
  return {Issue::Reussi, std::move(jeton)};
}

std::optional<Appareil> Jumelage::AppareilPourJeton(std::string_view jeton) const {
  const std::string empreinte = Empreinte(jeton);
  std::lock_guard verrou(e_->mu);
  for (const auto& a : e_->appareils) {
    if (detail::EgauxTempsConstant(a.JetonSHA256, empreinte)) return a;
  }
  return std::nullopt;
}

void Jumelage::MarquerVu(std::string_view id) {
  {
    std::lock_guard verrou(e_->mu);
    const Date maintenant = e_->horloge();
    for (auto& a : e_->appareils) {
      if (a.ID == id) a.VuLe = maintenant;
    }
    ++e_->version;
  }
  e_->enregistrerBientot();
}

void Jumelage::Revoquer(std::string_view id) {
  Etat::Copie copie;
  {
    std::lock_guard verrou(e_->mu);
    std::erase_if(e_->appareils, [&](const Appareil& a) { return a.ID == id; });
    copie = e_->changer();
  }
  e_->enregistrer(copie);
  prevenir();
}

}  // namespace tovani::jumelage
