/*
 * Checks records and messages through their JSON text, along with the rules around them: state
 * labels, token usage over time and the small helpers for optionals. Exact strings pin key order,
 * escaping and omitted keys for chosen cases, while allerRetour writes a record, reads it back and
 * compares the two, which covers many types cheaply. The Actuelles cases share one fixed present
 * with a moment before and one after it, so their results do not depend on the clock.
 */
#include "modeles/modeles.h"

#include <gtest/gtest.h>

namespace tovani {
namespace {

// The text must be a valid date, since the result is dereferenced without a check.
Date D(const char* t) { return *Date::Lire(t); }

TEST(EtatAgent, LibellesEtActions) {
  // The last case is a state outside the table and must fall back to the label of Arrete.
  const std::pair<EtatAgent, const char*> cas[] = {
      {etats::Travaille, "Travaille"}, {etats::Attend, "Disponible"},        {etats::Permission, "Permission demandée"},
      {etats::Question, "Question"},   {etats::Pause, "En pause"},           {etats::SansJetons, "Plus de jetons"},
      {etats::Termine, "Terminé"},     {etats::Arrete, "Arrêté"},            {EtatAgent{"inconnu"}, "Arrêté"},
  };
  for (const auto& [e, l] : cas) EXPECT_EQ(e.Libelle(), l) << e.valeur;
  EXPECT_TRUE(etats::Permission.DemandeAction());
  EXPECT_TRUE(etats::Question.DemandeAction());
  EXPECT_FALSE(etats::Attend.DemandeAction());
  EXPECT_FALSE(EtatAgent{}.DemandeAction());
}

TEST(MessageHote, ClesTrieesEtListesJamaisNulles) {
  // Keys come out sorted because the message is a map, and an empty list must be written [] so
  // that a client can loop over it without testing for null.
  EXPECT_EQ(json::Encoder(MsgAgents({})), R"({"agents":[],"t":"agents"})");
  EXPECT_EQ(json::Encoder(MsgFichiers({})), R"({"fichiers":[],"t":"fichiers"})");
  EXPECT_EQ(json::Encoder(MsgAutomatisations({}, {})), R"({"attente":[],"automatisations":[],"t":"automatisations"})");
  // The default demande is empty, so its key must be absent here and present in the next case.
  EXPECT_EQ(json::Encoder(MsgErreur("Message illisible")), R"({"message":"Message illisible","t":"erreur"})");
  EXPECT_EQ(json::Encoder(MsgErreur("x", "d1")), R"({"demande":"d1","message":"x","t":"erreur"})");
  EXPECT_EQ(json::Encoder(MsgRevoque()), R"({"t":"revoque"})");
  // Lines and columns are neighbouring integers, easy to swap in a call; the distinct 48 and 160
  // would show it.
  EXPECT_EQ(json::Encoder(MsgTerminal("a", "<", 48, 160)), R"({"agent":"a","colonnes":160,"lignes":48,"t":"terminal","texte":"\u003c"})");
  // Three bytes make exactly four Base64 characters, so no padding is expected: FF D8 FF gives
  // /9j/.
  EXPECT_EQ(json::Encoder(MsgCapture("c", {0xff, 0xd8, 0xff})), R"({"demande":"c","jpeg":"/9j/","t":"capture"})");
  EXPECT_EQ(MsgOK("r").Type(), "ok");
  // A later pair with the same key replaces the earlier one.
  auto m = NouveauMessage("x", "k", 1, "k", std::string("deux"));
  EXPECT_EQ(json::Encoder(m), R"({"k":"deux","t":"x"})");
}

TEST(Agent, EcritUnAgentCompletDansLOrdre) {
  Agent a;
  a.ID = "tovani-mivo-1";
  a.Nom = "Agent";
  a.Compte = "mivo";
  a.Dossier = "~/p";
  a.Etat = etats::Permission;
  a.Depuis = D("2025-03-01T08:05:07Z");
  a.Question = Question{"q1", "permission", "Do you want to proceed?", std::vector<OptionQuestion>{{"oui", "Oui"}}};
  a.Session = "tovani-mivo-1";
  EXPECT_EQ(json::Encoder(a),
            R"({"id":"tovani-mivo-1","nom":"Agent","compte":"mivo","dossier":"~/p","etat":"permission","todo":null,)"
            R"("depuis":"2025-03-01T08:05:07.000Z","travailAujourdhuiS":0,"question":{"id":"q1","type":"permission",)"
            R"("texte":"Do you want to proceed?","options":[{"valeur":"oui","libelle":"Oui"}]},"session":"tovani-mivo-1"})");
}

// Every record reads back to what was written.
template <class T>
void allerRetour(const T& v) {
  const std::string texte = json::Encoder(v);
  auto lu = json::Decoder<T>(texte);
  // A failed ASSERT leaves only this function, so the calling test still goes on to the next
  // record.
  ASSERT_TRUE(lu) << texte << " : " << lu.error().message;
  EXPECT_EQ(*lu, v) << texte;
}

TEST(Enregistrements, AllerRetour) {
  // The values follow the order of the members, so a member added or moved in the middle of Agent
  // shifts them. The 42 milliseconds check that fractions of a second survive.
  Agent a{"id", "nom", "c", "~", etats::Travaille, "tâche", 40, std::vector<Todo>{{"1", "faire", true}},
          D("2025-03-01T08:05:07.042Z"), 12, Jetons{80, D("2025-03-01T10:00:00Z"), 80, 20, std::nullopt, std::nullopt, std::nullopt},
          std::nullopt, "conv", "sess"};
  allerRetour(a);
  // With everything at its default, whatever is omitted on writing must come back as that same
  // default.
  allerRetour(Agent{});
  allerRetour(MessageChat{"m", "assistant", "<salut>", "Bash", "ls", D("2025-03-01T08:05:07Z"), true});
  // 1LL << 40 does not fit in 32 bits, so a size narrowed on the way would be noticed.
  allerRetour(Fichier{"f", "a.txt", 1LL << 40, "text/plain", D("2025-03-01T08:05:07Z"), D("2025-03-02T08:05:07Z"), "pc", true, "x"});
  allerRetour(Energie{55, true, false, 10, true});
  // 1.25 has an exact binary form, so comparing for equality is sound.
  allerRetour(Ecran{"e", "Écran", 1920, 1080, 1.25, true});
  allerRetour(Hote{"h", "pc", std::string(systemeHote), "1.2.1", Tailscale{"t", "100.1.2.3"}});
  allerRetour(HoteJumele{"h", "pc", "windows", "ab12", std::nullopt});
  allerRetour(EtapeInstallation{"i", "t", "e", "d", std::nullopt});
  allerRetour(Automatisation{"a", "n", true, "08:00", std::vector<std::int64_t>{1, 2}, "ag", "tx", true, std::nullopt, "ok", std::nullopt, "~"});
  allerRetour(Attente{"w", std::nullopt, "t", D("2025-03-01T08:05:07Z")});
  allerRetour(InfosLocales{47801, "abc"});
  allerRetour(DemandeJumelage{"012345", {"id", "iPhone", "15"}});
  allerRetour(ReponseJumelage{"jeton", {"h", "pc", "windows", "ab", std::nullopt}});
  allerRetour(RequeteLocale{"todo", "", "Stop", "a", "", "~/x", "t", 55, "", 2, ""});
}

TEST(MessageTelephone, LitLesChampsEtGardeLeBrut) {
  auto m = LireMessageTelephone(R"({"t":"agent.ecrire","agent":"a1","texte":"ok"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->A(), "a1");
  // Absent must stay distinct from false, because an absent entree means pressing Enter.
  EXPECT_FALSE(m->Entree.has_value());
  EXPECT_EQ(m->D(), "");
  EXPECT_EQ(m->TexteOu("x"), "ok");

  // "T" and "DEMANDE" also check that keys are matched whatever their case.
  auto n = LireMessageTelephone(
      R"({"T":"entree","DEMANDE":"d","entree":false,"seuilArret":12,"index":3,"coupes":["a"],"e":[{"k":"m","x":1}],"automatisation":{"id":"z"}})");
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(n->T, "entree");
  EXPECT_EQ(n->D(), "d");
  // An empty optional never equals false, so this also proves that the key was read.
  EXPECT_EQ(n->Entree, false);
  EXPECT_EQ(n->SeuilArret, 12);
  EXPECT_EQ(n->Index, 3);
  EXPECT_EQ(n->Coupes, std::vector<std::string>{"a"});
  EXPECT_EQ(n->E.texte, R"([{"k":"m","x":1}])");
  EXPECT_EQ(n->Auto.texte, R"({"id":"z"})");
  // The order is that of champs(), not of the input: automatisation comes before e although it was
  // sent after. entree is written although false, because its optional is set.
  EXPECT_EQ(json::Encoder(*n), R"({"t":"entree","demande":"d","entree":false,"seuilArret":12,"index":3,"coupes":["a"],)"
                               R"("automatisation":{"id":"z"},"e":[{"k":"m","x":1}]})");

  // Three refusals: valid JSON without a type, text that is not JSON, and an index beyond the 32
  // bits of its field.
  EXPECT_FALSE(LireMessageTelephone(R"({"agent":"a1"})"));
  EXPECT_FALSE(LireMessageTelephone("pas du json"));
  EXPECT_FALSE(LireMessageTelephone(R"({"t":"x","index":99999999999})"));
}

TEST(Jetons, Actuelles) {
  const Date maintenant = D("2025-03-01T12:00:00Z");
  const Date avant = D("2025-03-01T11:00:00Z");
  const Date apres = D("2025-03-02T12:00:00Z");
  EXPECT_FALSE(Actuelles(std::nullopt, maintenant));

  // The five-hour window has reset: the weekly figure governs.
  Jetons j{80, avant, 80, 30, avant, apres, avant};
  auto r = Actuelles(j, maintenant);
  EXPECT_EQ(r->UtilisePct, 30);
  EXPECT_EQ(r->CinqHeuresPct, 0);
  EXPECT_FALSE(r->RepriseCinq);
  EXPECT_EQ(r->Reprise, apres);
  EXPECT_EQ(r->Lu, avant);
  EXPECT_EQ(j.UtilisePct, 80);  // the receiver is untouched

  // Only an overall figure whose reset has passed.
  r = Actuelles(Jetons{90, avant, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, maintenant);
  EXPECT_EQ(r->UtilisePct, 0);
  EXPECT_FALSE(r->Reprise);

  // The larger window wins; the five-hour reset when it governs or ties.
  r = Actuelles(Jetons{0, std::nullopt, 50, 50, apres, apres + std::chrono::hours(1), std::nullopt}, maintenant);
  EXPECT_EQ(r->UtilisePct, 50);
  EXPECT_EQ(r->Reprise, apres);
  // Five-hour window without a reset time and a non-zero figure: no reset known.
  r = Actuelles(Jetons{0, apres, 40, 10, std::nullopt, apres, std::nullopt}, maintenant);
  EXPECT_EQ(r->UtilisePct, 40);
  EXPECT_FALSE(r->Reprise);
  // Both at zero: the weekly reset.
  r = Actuelles(Jetons{0, std::nullopt, 0, std::nullopt, std::nullopt, apres, std::nullopt}, maintenant);
  EXPECT_EQ(r->Reprise, apres);
}

TEST(Generiques, PtrValNonNul) {
  EXPECT_EQ(PtrSiNonVide(""), std::nullopt);
  EXPECT_EQ(PtrSiNonVide("a"), std::optional<std::string>("a"));
  // An absent number reads as 0, not as an error.
  EXPECT_EQ(Val(std::optional<int>()), 0);
  EXPECT_EQ(*Ptr(3), 3);
  EXPECT_TRUE(nonNul(std::optional<std::vector<int>>()).empty());
}

}  // namespace
}  // namespace tovani
