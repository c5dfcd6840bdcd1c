// Messages from phones and pages (MessageTelephone) and to every client
// (MessageHote: a map of raw JSON values whose key "t" holds the type).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "modeles/agent.h"
#include "modeles/enregistrements.h"

namespace tovani {

// One flat record serves the different kinds of message: T says which, and fields that were not
// sent keep their defaults. An optional member tells an absent key from one sent empty, false or
// zero; a plain member cannot.
struct MessageTelephone {
  std::string T;
  std::optional<std::string> Demande;
  std::string Appareil, Version;
  std::optional<std::string> Agent, Texte;
  std::optional<bool> Entree;  // absent = press Enter
  std::string Touche, Question;
  std::optional<std::string> Choix;
  std::string Compte, Dossier, Mode;
  std::optional<bool> AntiVeille;
  std::optional<std::int64_t> SeuilArret;
  std::string Session, Ecran, Qualite;
  bool Son = false;
  std::string SDP, Candidat;
  std::optional<std::string> SDPMid;
  std::int32_t Index = 0;
  std::string Jeton;
  bool Bac = false;
  std::vector<std::string> Coupes;
  std::string ID, Nom;
  std::optional<std::string> Valeur;
  // Kept as JSON text and not interpreted at this level, so their content can take any shape.
  json::Brut Auto, E;

  // A() and D() fold absent and empty together, for callers that need not tell them apart.
  std::string A() const { return Agent.value_or(""); }
  std::string D() const { return Demande.value_or(""); }
  // Only an absent text gives defaut; a text sent as "" stays "".
  std::string TexteOu(const std::string& defaut) const { return Texte ? *Texte : defaut; }

  // The keys are the names on the wire and need not match the members: Auto travels as
  // "automatisation". A new member needs its entry here to be read or written. All entries carry
  // oe, so writing a message back yields only what is set.
  static constexpr auto champs() {
    using M = MessageTelephone;
    using json::champ, json::oe;
    return std::tuple{champ("t", &M::T, oe),          champ("demande", &M::Demande, oe), champ("appareil", &M::Appareil, oe),
                      champ("version", &M::Version, oe), champ("agent", &M::Agent, oe),   champ("texte", &M::Texte, oe),
                      champ("entree", &M::Entree, oe), champ("touche", &M::Touche, oe),   champ("question", &M::Question, oe),
                      champ("choix", &M::Choix, oe),   champ("compte", &M::Compte, oe),   champ("dossier", &M::Dossier, oe),
                      champ("mode", &M::Mode, oe),     champ("antiVeille", &M::AntiVeille, oe),
                      champ("seuilArret", &M::SeuilArret, oe), champ("session", &M::Session, oe),
                      champ("ecran", &M::Ecran, oe),   champ("qualite", &M::Qualite, oe), champ("son", &M::Son, oe),
                      champ("sdp", &M::SDP, oe),       champ("candidat", &M::Candidat, oe), champ("sdpMid", &M::SDPMid, oe),
                      champ("index", &M::Index, oe),   champ("jeton", &M::Jeton, oe),     champ("bac", &M::Bac, oe),
                      champ("coupes", &M::Coupes, oe), champ("id", &M::ID, oe),           champ("nom", &M::Nom, oe),
                      champ("valeur", &M::Valeur, oe), champ("automatisation", &M::Auto, oe), champ("e", &M::E, oe)};
  }
};

// Reads a phone message; one without "t" is unreadable.
Resultat<MessageTelephone> LireMessageTelephone(std::string_view texte);

// The base is a sorted map, so "t" is written in its alphabetical place and not first. The values
// are already encoded: a string is stored with its quotes.
struct MessageHote : std::map<std::string, json::Brut> {
  std::string Type() const;
  // The JSON text of one key's value, "" when absent.
  std::string Valeur(const std::string& cle) const;
};

// Encodes at once, so the message holds text and no reference to v.
template <class T>
json::Brut EnBrut(const T& v) {
  return json::Brut{json::Encoder(v)};
}

inline void ajouterPaires(MessageHote&) {}
// Stores one key and its value, then calls itself on the rest until the overload above ends the
// recursion. Arguments must alternate key and value; an odd number does not compile. A repeated
// key keeps its last value.
template <class V, class... Reste>
void ajouterPaires(MessageHote& m, const std::string& cle, const V& v, const Reste&... reste) {
  m[cle] = EnBrut(v);
  ajouterPaires(m, reste...);
}

// The type goes in first, so a pair whose key is "t" would replace it. Type "ok" with the pair
// "demande", "d1" is written {"demande":"d1","t":"ok"}.
template <class... Paires>
MessageHote NouveauMessage(const std::string& type, const Paires&... paires) {
  MessageHote m;
  m["t"] = EnBrut(type);
  ajouterPaires(m, paires...);
  return m;
}

// Turns an absent list into an empty one, which JSON writes as [] rather than null. The result is
// a copy.
template <class T>
std::vector<T> nonNul(const std::optional<std::vector<T>>& l) {
  return l ? *l : std::vector<T>{};
}
// A plain list passes through without a copy, so the result must not outlive the argument.
template <class T>
const std::vector<T>& nonNul(const std::vector<T>& l) {
  return l;
}
template <class T>
std::optional<T> Ptr(T v) {
  return std::optional<T>(std::move(v));
}
// Pairs well with a field marked oe: an empty string becomes absent and its key is left out.
inline std::optional<std::string> PtrSiNonVide(std::string s) {
  return s.empty() ? std::nullopt : std::optional<std::string>(std::move(s));
}
// Absent gives a value-initialised T, such as 0, false or an empty string.
template <class T>
T Val(const std::optional<T>& o) {
  return o ? *o : T{};
}

// These builders fix the type and the keys, so callers need not spell them. The key is not always
// the type's name: MsgInstallation puts its list under "etapes".
MessageHote MsgHote(const Hote& h);
MessageHote MsgEcrans(const std::vector<Ecran>& l);
MessageHote MsgAgents(const std::vector<Agent>& l);
MessageHote MsgEnergie(const Energie& e);
MessageHote MsgFichiers(const std::vector<Fichier>& l);
MessageHote MsgFichier(const Fichier& f);
MessageHote MsgAutomatisations(const std::vector<Automatisation>& a, const std::vector<Attente>& w);
MessageHote MsgInstallation(const std::vector<EtapeInstallation>& l);
MessageHote MsgConversation(const std::string& agent, const std::vector<MessageChat>& l, bool complet);
MessageHote MsgTerminal(const std::string& agent, const std::string& texte, std::int64_t lignes, std::int64_t colonnes);
MessageHote MsgOK(const std::string& demande);
// An empty demande leaves the key out instead of sending "".
MessageHote MsgErreur(const std::string& message, const std::string& demande = "");
MessageHote MsgRevoque();
MessageHote MsgListe(const std::string& demande, const std::string& nom, const std::vector<std::string>& lignes);
MessageHote MsgApps(const std::string& demande, const std::vector<std::string>& noms);
// JSON has no binary type, so the bytes travel as Base64 text, about a third longer.
MessageHote MsgCapture(const std::string& demande, const std::vector<std::uint8_t>& jpeg);
MessageHote MsgPressePapiers(const std::string& texte);
MessageHote MsgIAPrompt(const std::string& demande, const std::string& prompt);

}  // namespace tovani
