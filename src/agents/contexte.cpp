// What an agent learns with "tovani contexte": who it is, whether the user
// is around, the battery, what the other agents do and the accounts' limits.
#include <array>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "agents/interne.h"

namespace tovani::agents {

namespace detail {

namespace {

constexpr double auPC = 120;  // seconds of inactivity under which the user is at the computer
constexpr std::int64_t heure = 3600, minute = 60;
constexpr std::array<std::string_view, 7> joursSemaine{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> mois{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A missing percentage shows as "-", so it can't be mistaken for 0 %.
std::string pct(const std::optional<std::int64_t>& p) { return p ? fmt::format("{} %", *p) : std::string("-"); }

// "Tue 4 Mar 09:05", local time.
std::string dateCourte(Instant t) {
  const std::time_t secondes = Horloge::to_time_t(t);
  std::tm local{};
  localtime_r(&secondes, &local);
  return fmt::format("{} {} {} {:02}:{:02}", joursSemaine[static_cast<std::size_t>(local.tm_wday)], local.tm_mday,
                     mois[static_cast<std::size_t>(local.tm_mon)], local.tm_hour, local.tm_min);
}

// The defaults serve when the host doesn't provide Presence: no phone, no inactivity and unknown
// power, which Contexte words as a user at the computer.
struct Presences {
  int telephones = 0;
  double inactif = 0;
  std::optional<Energie> energie;
};

}  // namespace

// Begins with a comma because it is appended to a line already started: ", limites 40 % / -" when
// the second figure is missing. Without any figures it adds nothing.
std::string limitesTexte(const std::optional<tovani::Jetons>& jetons) {
  if (!jetons) return {};
  return fmt::format(", limites {} / {}", pct(jetons->CinqHeuresPct), pct(jetons->SemainePct));
}

// Both divisions round down: 59 s gives "0 min", 125 s gives "2 min" and 3900 s gives "1 h 05".
std::string duree(std::int64_t s) {
  if (s < heure) return fmt::format("{} min", s / minute);
  return fmt::format("{} h {:02}", s / heure, s % heure / minute);
}

}  // namespace detail

// Gathers everything first, then writes it as JSON or as text, so both forms rest on the same
// readings and the same instant.
std::string Gestion::Contexte(const std::string& agent, bool json) {
  auto& e = *etat_;
  const auto maintenant = e.maintenant();
  std::optional<Agent> moi;
  std::vector<Agent> autres;
  for (auto& a : Liste()) {
    // The asking agent is kept whatever its state; the others are listed only if they aren't
    // stopped.
    if (a.ID == agent) moi = std::move(a);
    else if (a.Etat != etats::Arrete) autres.push_back(std::move(a));
  }
  std::map<std::string, std::optional<tovani::Jetons>> limites;
  {
    // The lock covers only the copy of the limits, and is released before the host is questioned.
    std::lock_guard v(e.mu);
    for (const auto& [compte, j] : e.jetons) limites[compte] = Actuelles(j, Date(maintenant));
  }
  detail::Presences p;
  // Presence is an optional side of the host: the cast gives null when it isn't implemented, and
  // the defaults stay.
  if (auto* presence = dynamic_cast<Presence*>(&e.hote)) {
    p.telephones = presence->TelephonesConnectes();
    p.inactif = presence->InactiviteSecondes();
    p.energie = presence->EnergieActuelle();
  }
  const auto inactif = static_cast<std::int64_t>(p.inactif);

  // The parameter doesn't hide the namespace of the same name: before "::", only namespaces and
  // types are looked up.
  if (json) {
    // Sorted keys at the top, records in their own field order.
    std::map<std::string, json::Brut> objet{
        {"moi", {moi ? json::Encoder(*moi) : std::string()}},
        {"autres", {json::Encoder(autres)}},
        {"limites", {json::Encoder(limites)}},
        {"telephonesConnectes", {json::Encoder(p.telephones)}},
        {"inactifSecondes", {json::Encoder(inactif)}},
        {"energie", {p.energie ? json::Encoder(*p.energie) : std::string()}},
    };
    return json::Encoder(objet);
  }

  std::vector<std::string> lignes;
  lignes.push_back(fmt::format("Tovani, {}", detail::dateCourte(maintenant)));
  if (moi) {
    lignes.push_back(fmt::format("Toi : {} (compte {}, dossier {}){}", moi->ID, moi->Compte, moi->Dossier,
                                 detail::limitesTexte(moi->Jetons)));
  } else {
    lignes.emplace_back("Toi : agent hors de Tovani (« tovani dire » et « tovani demander » demandent un agent Tovani).");
  }
  std::string presence = "Présence : ";
  // Compares the unrounded value: 119.9 s still counts as at the computer and is shown as 119 s,
  // while 120 s is away and reads "2 min".
  if (p.inactif < detail::auPC) {
    presence += fmt::format("au PC (actif il y a {} s)", inactif);
  } else {
    presence += "loin du PC depuis ";
    presence += detail::duree(inactif);
    presence += p.telephones < 1 ? ", iPhone non ouvert (les notifications arrivent quand même)"
                                 : ", Tovani ouvert sur l'iPhone";
  }
  lignes.push_back(std::move(presence));
  if (p.energie) {
    // Power data without a battery level is worded as mains power; without power data, the line is
    // left out.
    lignes.push_back(p.energie->Batterie ? fmt::format("PC : batterie {} %", *p.energie->Batterie)
                                         : std::string("PC : batterie secteur"));
  }
  lignes.emplace_back();
  lignes.emplace_back(autres.empty() ? "Autres agents : aucun."
                                     : "Autres agents (évite de modifier les mêmes fichiers qu'eux) :");
  for (const auto& a : autres) {
    auto l = fmt::format("- {} [{}] compte {}, {}", a.ID, a.Etat.Libelle(), a.Compte, a.Dossier);
    // Task and progress are optional, and each is added only when known.
    if (a.Tache) l += fmt::format(" : {}", *a.Tache);
    if (a.Avancement) l += fmt::format(" ({} %)", *a.Avancement);
    lignes.push_back(std::move(l));
  }
  if (!limites.empty()) {
    lignes.emplace_back();
    lignes.emplace_back("Limites des comptes (5 h / 7 jours) :");
    for (const auto& [compte, j] : limites) lignes.push_back(fmt::format("- {}{}", compte, detail::limitesTexte(j)));
  }
  std::string texte;
  for (std::size_t i = 0; i < lignes.size(); ++i) {
    // Newlines go between lines only, so the text doesn't end with one.
    if (i) texte += '\n';
    texte += lignes[i];
  }
  return texte;
}

}  // namespace tovani::agents
