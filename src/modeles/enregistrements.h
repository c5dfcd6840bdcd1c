// The other records that cross a boundary: chats, files, power, displays, the
// host as shown to phones, pairing, the loopback channel, schedules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modeles/json.h"

namespace tovani {

using json::champ;
using json::oe;

// The optional members are left out of the JSON when unset. Erreur has no oe flag, so false is
// still written.
struct MessageChat {
  std::string ID, Role, Texte;
  std::optional<std::string> Outil, Detail;
  // The type is qualified because the member has the same name: inside the struct, plain Date
  // would mean the member.
  std::optional<tovani::Date> Date;
  bool Erreur = false;
  bool operator==(const MessageChat&) const = default;
  // The tuple order is the order of the keys in the output. The quoted keys are the wire format,
  // so a C++ member can be renamed freely but a changed literal breaks the exchange with the other
  // side.
  static constexpr auto champs() {
    return std::tuple{champ("id", &MessageChat::ID),         champ("role", &MessageChat::Role),
                      champ("texte", &MessageChat::Texte),   champ("outil", &MessageChat::Outil, oe),
                      champ("detail", &MessageChat::Detail, oe), champ("date", &MessageChat::Date, oe),
                      champ("erreur", &MessageChat::Erreur)};
  }
};

struct Fichier {
  std::string ID, Nom;
  std::int64_t Taille = 0;
  std::string Type;
  // Neither date is optional or flagged oe, so an unset one is written as 0001-01-01T00:00:00.000Z
  // rather than omitted.
  Date Cree, Expire;
  std::string Source;
  bool Apercu = false;
  std::optional<std::string> Pour;
  bool operator==(const Fichier&) const = default;
  static constexpr auto champs() {
    return std::tuple{champ("id", &Fichier::ID),         champ("nom", &Fichier::Nom),     champ("taille", &Fichier::Taille),
                      champ("type", &Fichier::Type),     champ("cree", &Fichier::Cree),   champ("expire", &Fichier::Expire),
                      champ("source", &Fichier::Source), champ("apercu", &Fichier::Apercu), champ("pour", &Fichier::Pour, oe)};
  }
};

struct Energie {
  // Unset leaves the key out, while a level of 0 is written as 0, because emptiness of an optional
  // depends only on whether it holds a value.
  std::optional<std::int64_t> Batterie;
  bool Secteur = false, AntiVeille = false;
  std::int64_t SeuilArret = 0;
  bool EnVeilleBientot = false;
  bool operator==(const Energie&) const = default;
  static constexpr auto champs() {
    return std::tuple{champ("batterie", &Energie::Batterie, oe), champ("secteur", &Energie::Secteur),
                      champ("antiVeille", &Energie::AntiVeille), champ("seuilArret", &Energie::SeuilArret),
                      champ("enVeilleBientot", &Energie::EnVeilleBientot)};
  }
};

struct Ecran {
  std::string ID, Nom;
  std::int64_t Largeur = 0, Hauteur = 0;
  // Decoding accepts a JSON integer or a fraction here, whereas the int64 fields above reject a
  // number with a fraction such as 1.5.
  double Echelle = 0;
  bool Principal = false;
  bool operator==(const Ecran&) const = default;
  static constexpr auto champs() {
    return std::tuple{champ("id", &Ecran::ID),           champ("nom", &Ecran::Nom),         champ("largeur", &Ecran::Largeur),
                      champ("hauteur", &Ecran::Hauteur), champ("echelle", &Ecran::Echelle), champ("principal", &Ecran::Principal)};
  }
};

// Both keys are written even when their strings are empty. Absence of the whole record is
// expressed by the optional that holds it in Hote and HoteJumele.
struct Tailscale {
  std::string Nom, IP;
  bool operator==(const Tailscale&) const = default;
  static constexpr auto champs() { return std::tuple{champ("nom", &Tailscale::Nom), champ("ip", &Tailscale::IP)}; }
};

// The wire value the phone app speaks for this host, whatever it runs on.
inline constexpr std::string_view systemeHote = "windows";

struct Hote {
  std::string ID, Nom, OS, Version;
  std::optional<tovani::Tailscale> Tailscale;
  bool operator==(const Hote&) const = default;
  static constexpr auto champs() {
    return std::tuple{champ("id", &Hote::ID), champ("nom", &Hote::Nom), champ("os", &Hote::OS),
                      champ("version", &Hote::Version), champ("tailscale", &Hote::Tailscale, oe)};
  }
};

// Differs from Hote by carrying Empreinte in place of Version. It is the host record nested in
// ReponseJumelage.
struct HoteJumele {
  std::string ID, Nom, OS, Empreinte;
  std::optional<tovani::Tailscale> Tailscale;
  bool operator==(const HoteJumele&) const = default;
  static constexpr auto champs() {
    return std::tuple{champ("id", &HoteJumele::ID), champ("nom", &HoteJumele::Nom), champ("os", &HoteJumele::OS),
                      champ("empreinte", &HoteJumele::Empreinte), champ("tailscale", &HoteJumele::Tailscale, oe)};
  }
};

// Detail and Lien disappear from the output when unset, but an optional holding an empty string is
// still written as "".
struct EtapeInstallation {
  std::string ID, Titre, Etat;
  std::optional<std::string> Detail, Lien;
  bool operator==(const EtapeInstallation&) const = default;
  static constexpr auto champs() {
    return std::tuple{champ("id", &EtapeInstallation::ID), champ("titre", &EtapeInstallation::Titre),
                      champ("etat", &EtapeInstallation::Etat), champ("detail", &EtapeInstallation::Detail, oe),
                      champ("lien", &EtapeInstallation::Lien, oe)};
  }
};

struct Automatisation {
  std::string ID, Nom;
  bool Actif = false;
  std::string Heure;
  // This optional has no oe flag in the table, so unset is written as "jours": null and an empty
  // list as []. Adding oe would drop the key when unset and change what readers receive.
  std::optional<std::vector<std::int64_t>> Jours;
  std::string Agent, Texte;
  bool Notifier = false;
  std::optional<tovani::Date> Dernier;
  // Inside this struct the name Resultat means this field, not the tovani::Resultat template.
  std::optional<std::string> Resultat, Declencheur, Dossier;
  bool operator==(const Automatisation&) const = default;
  static constexpr auto champs() {
    using A = Automatisation;
    return std::tuple{champ("id", &A::ID),          champ("nom", &A::Nom),           champ("actif", &A::Actif),
                      champ("heure", &A::Heure),    champ("jours", &A::Jours),       champ("agent", &A::Agent),
                      champ("texte", &A::Texte),    champ("notifier", &A::Notifier), champ("dernier", &A::Dernier, oe),
                      champ("resultat", &A::Resultat, oe), champ("declencheur", &A::Declencheur, oe),
                      champ("dossier", &A::Dossier, oe)};
  }
};

struct Attente {
  std::string ID;
  // Hides the Automatisation struct within this record; the field is a plain string, not a nested
  // record.
  std::optional<std::string> Automatisation;
  std::string Texte;
  Date Depuis;
  bool operator==(const Attente&) const = default;
  static constexpr auto champs() {
    return std::tuple{champ("id", &Attente::ID), champ("automatisation", &Attente::Automatisation, oe),
                      champ("texte", &Attente::Texte), champ("depuis", &Attente::Depuis)};
  }
};

// Neither field is flagged oe, so a port of 0 and an empty token are both written out.
struct InfosLocales {
  std::int64_t Port = 0;
  std::string Jeton;
  bool operator==(const InfosLocales&) const = default;
  static constexpr auto champs() { return std::tuple{champ("port", &InfosLocales::Port), champ("jeton", &InfosLocales::Jeton)}; }
};

struct AppareilJumelage {
  std::string ID, Nom, Modele;
  bool operator==(const AppareilJumelage&) const = default;
  static constexpr auto champs() {
    return std::tuple{champ("id", &AppareilJumelage::ID), champ("nom", &AppareilJumelage::Nom),
                      champ("modele", &AppareilJumelage::Modele)};
  }
};

// Appareil is decoded as a nested record, and an error collects keys from the inside out: a number
// in nom ends with (« nom ») (« appareil »). Missing keys are not errors, so {} decodes to an
// empty Code and an empty device.
struct DemandeJumelage {
  std::string Code;
  AppareilJumelage Appareil;
  bool operator==(const DemandeJumelage&) const = default;
  static constexpr auto champs() {
    return std::tuple{champ("code", &DemandeJumelage::Code), champ("appareil", &DemandeJumelage::Appareil)};
  }
};

struct ReponseJumelage {
  std::string Jeton;
  // The member hides the Hote struct here; its type is HoteJumele, so the answer carries the
  // fingerprint field and no version.
  HoteJumele Hote;
  bool operator==(const ReponseJumelage&) const = default;
  static constexpr auto champs() {
    return std::tuple{champ("jeton", &ReponseJumelage::Jeton), champ("hote", &ReponseJumelage::Hote)};
  }
};

// One flat record serves different commands, each filling the fields it needs. The strings are not
// optional, so after decoding an absent key and an empty string look the same.
struct RequeteLocale {
  std::string Commande, Evenement, Hook, Agent, Config, Dossier, Texte;
  std::optional<std::int64_t> Pct;  // 0 is a value here, not "none"
  std::string Action;
  // Optional like Pct, so a number 0 survives encoding instead of being dropped as empty.
  std::optional<std::int64_t> Numero;
  std::string Reprise;
  bool operator==(const RequeteLocale&) const = default;
  static constexpr auto champs() {
    using R = RequeteLocale;
    // Commande alone lacks oe and is therefore written even when empty; the other keys appear only
    // when they carry something.
    return std::tuple{champ("commande", &R::Commande),    champ("evenement", &R::Evenement, oe), champ("hook", &R::Hook, oe),
                      champ("agent", &R::Agent, oe),      champ("config", &R::Config, oe),       champ("dossier", &R::Dossier, oe),
                      champ("texte", &R::Texte, oe),      champ("pct", &R::Pct, oe),             champ("action", &R::Action, oe),
                      champ("numero", &R::Numero, oe),    champ("reprise", &R::Reprise, oe)};
  }
};

}  // namespace tovani
