/*
 * Holds the rules behind the records and messages: the label shown for an agent's state, token
 * usage as it stands at a given moment, and the reading and building of messages. Incoming text
 * goes through LireMessageTelephone, which decodes it and insists on a type. Outgoing messages
 * come from the Msg functions, which all build on NouveauMessage and differ in type and keys. No
 * function here keeps state between calls; the label table is constant.
 */
#include "modeles/modeles.h"

#include <array>
#include <utility>

#include "systeme/systeme.h"

namespace tovani {

namespace {
// Each pair is the stored state, then its label. Keep the size equal to the number of pairs: a
// spare entry would be an empty pair, and an empty state would match it and get an empty label.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> libelles{{
    {"travaille", "Travaille"},
    {"attend", "Disponible"},
    {"permission", "Permission demandée"},
    {"question", "Question"},
    {"pause", "En pause"},
    {"sansJetons", "Plus de jetons"},
    {"termine", "Terminé"},
    {"arrete", "Arrêté"},
}};
}  // namespace

std::string EtatAgent::Libelle() const {
  for (const auto& [v, l] : libelles) {
    if (v == valeur) return std::string(l);
  }
  // An unknown or empty state reads as stopped.
  return "Arrêté";
}

bool EtatAgent::DemandeAction() const { return valeur == "permission" || valeur == "question"; }

// Works on a copy in two steps: windows whose reset has passed fall to 0, then the overall figure
// is worked out again. With 80 for five hours, reset an hour ago, and 30 for the week, the result
// is 30 with the weekly reset.
std::optional<Jetons> Actuelles(const std::optional<Jetons>& recu, const Date& maintenant) {
  if (!recu) return std::nullopt;
  Jetons j = *recu;
  // A reset due exactly now counts as passed. Without a reset time the figure stays as it was.
  if (j.RepriseCinq && !(*j.RepriseCinq > maintenant)) {
    j.CinqHeuresPct = 0;
    j.RepriseCinq.reset();
  }
  if (j.RepriseSemaine && !(*j.RepriseSemaine > maintenant)) {
    j.SemainePct = 0;
    j.RepriseSemaine.reset();
  }
  // With no window figure known, the overall one stands and expires by its own date. A window just
  // set to 0 above still counts as known and does not come here.
  if (!j.CinqHeuresPct && !j.SemainePct) {
    if (j.Reprise && !(*j.Reprise > maintenant)) {
      j.UtilisePct = 0;
      j.Reprise.reset();
    }
    return j;
  }
  const std::int64_t a = j.CinqHeuresPct.value_or(0);
  const std::int64_t b = j.SemainePct.value_or(0);
  j.UtilisePct = std::max(a, b);
  // The reset must belong to the window that governs; a tie goes to the five-hour one. At 40 and
  // 10 with no five-hour reset, none is given, since the weekly date says nothing about the 40.
  // When both are 0, the weekly reset can stand in.
  if (b > a) j.Reprise = j.RepriseSemaine;
  else if (j.RepriseCinq) j.Reprise = j.RepriseCinq;
  else if (a == 0) j.Reprise = j.RepriseSemaine;
  else j.Reprise.reset();
  return j;
}

Resultat<MessageTelephone> LireMessageTelephone(std::string_view texte) {
  auto m = json::Decoder<MessageTelephone>(texte);
  if (!m) return m;
  // T is a plain string, so a missing "t" and an empty one both end here.
  if (m->T.empty()) return echec("message sans type");
  return m;
}

std::string MessageHote::Type() const {
  auto it = find("t");
  if (it == end()) return {};
  // The stored value is JSON, quotes and escapes included, so it is parsed to get the bare text. A
  // value that is unreadable or not a string gives "", like a missing key.
  auto doc = json::Document::Lire(it->second.texte);
  if (!doc || !doc->Racine().EstTexte()) return {};
  return doc->Racine().Texte();
}

std::string MessageHote::Valeur(const std::string& cle) const {
  auto it = find(cle);
  // Returned as stored: a string keeps its quotes, unlike in Type().
  return it == end() ? std::string() : it->second.texte;
}

MessageHote MsgHote(const Hote& h) { return NouveauMessage("hote", "hote", h); }
MessageHote MsgEcrans(const std::vector<Ecran>& l) { return NouveauMessage("ecrans", "ecrans", l); }
MessageHote MsgAgents(const std::vector<Agent>& l) { return NouveauMessage("agents", "agents", l); }
MessageHote MsgEnergie(const Energie& e) { return NouveauMessage("energie", "energie", e); }
MessageHote MsgFichiers(const std::vector<Fichier>& l) { return NouveauMessage("fichiers", "fichiers", l); }
MessageHote MsgFichier(const Fichier& f) { return NouveauMessage("fichier", "fichier", f); }
MessageHote MsgAutomatisations(const std::vector<Automatisation>& a, const std::vector<Attente>& w) {
  return NouveauMessage("automatisations", "automatisations", a, "attente", w);
}
MessageHote MsgInstallation(const std::vector<EtapeInstallation>& l) {
  return NouveauMessage("installation", "etapes", l);
}
MessageHote MsgConversation(const std::string& agent, const std::vector<MessageChat>& l, bool complet) {
  return NouveauMessage("conversation", "agent", agent, "messages", l, "complet", complet);
}
MessageHote MsgTerminal(const std::string& agent, const std::string& texte, std::int64_t lignes, std::int64_t colonnes) {
  return NouveauMessage("terminal", "agent", agent, "texte", texte, "lignes", lignes, "colonnes", colonnes);
}
MessageHote MsgOK(const std::string& demande) { return NouveauMessage("ok", "demande", demande); }
MessageHote MsgErreur(const std::string& message, const std::string& demande) {
  MessageHote m = NouveauMessage("erreur", "message", message);
  // Added separately because NouveauMessage writes every pair it is given, even an empty one.
  if (!demande.empty()) m["demande"] = EnBrut(demande);
  return m;
}
MessageHote MsgRevoque() { return NouveauMessage("revoque"); }
MessageHote MsgListe(const std::string& demande, const std::string& nom, const std::vector<std::string>& lignes) {
  return NouveauMessage("liste", "demande", demande, "nom", nom, "lignes", lignes);
}
MessageHote MsgApps(const std::string& demande, const std::vector<std::string>& noms) {
  return NouveauMessage("apps", "demande", demande, "noms", noms);
}
MessageHote MsgCapture(const std::string& demande, const std::vector<std::uint8_t>& jpeg) {
  return NouveauMessage("capture", "demande", demande, "jpeg", systeme::Base64(jpeg));
}
MessageHote MsgPressePapiers(const std::string& texte) { return NouveauMessage("pp", "texte", texte); }
MessageHote MsgIAPrompt(const std::string& demande, const std::string& prompt) {
  return NouveauMessage("ia.prompt", "demande", demande, "prompt", prompt);
}

}  // namespace tovani
