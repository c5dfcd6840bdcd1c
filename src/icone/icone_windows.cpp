// The notification-area icon is not offered yet on this system: Lancer says
// so and the host runs without it, as on a desktop with no tray.
#include <cstdio>

#include "icone/icone.h"
#include "icone/interne.h"
#include "systeme/journal.h"

namespace tovani::icone {

namespace {
constexpr char nonDisponible[] = "Pas encore disponible sur cet ordinateur.";
}  // namespace

struct Icone::Impl {};

Icone::Icone() : impl_(std::make_unique<Impl>()) {}
Icone::~Icone() = default;
bool Icone::Affichee() const { return false; }
void Icone::Bulle(const std::string&) {}
void Icone::Notifier(const std::string& titre, const std::string& texte) { journal::Log("{} : {}", titre, texte); }
void Icone::Quitter() {}
Resultat<> Icone::Lancer(const std::string&) { return echec(nonDisponible); }

void Message(const std::string& titre, const std::string& texte) {
  std::fprintf(stderr, "%s\n%s\n", titre.c_str(), texte.c_str());
  (void)detail::dialogue(titre, texte);
}

}  // namespace tovani::icone
