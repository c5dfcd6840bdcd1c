// The pairing store: code, window, lock-out and the list of paired phones.
#include <algorithm>
#include <mutex>

#include "jumelage/interne.h"

namespace tovani::jumelage {

struct Jumelage::Etat {
  mutable std::mutex mu;
  std::filesystem::path fichier;
  Horloge horloge;
  std::string code;
  Date codeCree;
  int essais = 0;
  std::vector<Appareil> appareils;
  Date ouvertJusqua;  // zero: closed
  int series = 0;     // lock-outs since the last success
  Date bloqueJusqua;

  // All below run under mu.
  void nouveauCode() {
    code = detail::NouveauCode();
    codeCree = horloge();
    essais = 0;
  }
  void renouvelerSiPerime(Date maintenant) {
    if (maintenant - codeCree > dureeCode) nouveauCode();
  }
  void enregistrer() const { detail::Enregistrer(fichier, appareils); }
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

Jumelage Jumelage::Nouveau(const std::filesystem::path& dossier, Horloge horloge) {
  auto e = std::make_unique<Etat>();
  e->fichier = dossier / fichierAppareils;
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
                            std::string_view modele) {
  std::string jeton;
  {
    std::lock_guard verrou(e_->mu);
    Etat& e = *e_;
    const Date maintenant = e.horloge();
    // With no phone paired yet, pairing needs no open window.
    if (!e.appareils.empty() && !(maintenant < e.ouvertJusqua)) return {Issue::Ferme, {}};
    // Refused without counting, so a lock-out cannot be extended by guessing.
    if (maintenant < e.bloqueJusqua) return {Issue::Bloque, {}};
    e.renouvelerSiPerime(maintenant);
    if (e.essais >= essaisParCode) {
      e.nouveauCode();
      return {Issue::Bloque, {}};
    }
    if (detail::EgauxTempsConstant(code, e.code)) {
      e.series = 0;
      jeton = detail::NouveauJeton();
      // A re-paired phone keeps one entry, at the end, and its old token dies.
      std::erase_if(e.appareils, [&](const Appareil& a) { return a.ID == id; });
      e.appareils.push_back(Appareil{std::string(id), std::string(nom), std::string(modele), Empreinte(jeton),
                                     e.horloge(), std::nullopt});
      e.enregistrer();
      e.nouveauCode();
    } else {
      if (++e.essais < essaisParCode) return {Issue::MauvaisCode, {}};
      e.bloqueJusqua = maintenant + dureeBlocage(e.series);
      ++e.series;
      e.nouveauCode();
      return {Issue::Bloque, {}};
    }
  }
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
  std::lock_guard verrou(e_->mu);
  const Date maintenant = e_->horloge();
  for (auto& a : e_->appareils) {
    if (a.ID == id) a.VuLe = maintenant;
  }
  e_->enregistrer();
}

void Jumelage::Revoquer(std::string_view id) {
  {
    std::lock_guard verrou(e_->mu);
    std::erase_if(e_->appareils, [&](const Appareil& a) { return a.ID == id; });
    e_->enregistrer();
  }
  prevenir();
}

}  // namespace tovani::jumelage
