/*
 * Sends JSON bodies to RepondreJumelage and compares the status and the exact body that come back.
 * Within a test the calls share one store, so earlier attempts, pairings and lock-outs decide the
 * later answers.
 */
#include <gmock/gmock.h>

#include "jumelage/essai_test.h"

namespace tovani::jumelage {
namespace {

using essai::Magasin;
using namespace std::chrono_literals;

const std::string empreinteHote(64, 'a');

class Point : public Magasin {
 public:
  // The system field stays empty on purpose: RepondreJumelage fills it in, and the answers are
  // expected to say "windows".
  HoteJumele Hote(std::optional<Tailscale> ts = std::nullopt) { return {"hote-1", "PC Bureau", "", empreinteHote, ts}; }
  static std::string Corps(std::string_view code, std::string_view id = "p1") {
    return fmt::format(R"({{"code":"{}","appareil":{{"id":"{}","nom":"iPhone","modele":"iPhone15,2"}}}})", code, id);
  }
  ReponseHTTP Envoyer(Jumelage& j, std::string_view corps) { return RepondreJumelage(corps, j, Hote()); }
};

MATCHER_P2(Repond, statut, corps, "") { return arg.Statut == statut && arg.Corps == corps; }

TEST_F(Point, RequeteIllisibleNeTouchePasAuMagasin) {
  auto j = Nouveau();
  const std::string code = j.Code().Code;
  std::string tropLong = Corps(code);
  // The body is valid JSON padded with spaces to one byte over the limit, so only its size can get
  // it refused.
  tropLong.append(limiteCorps + 1 - tropLong.size(), ' ');
  const std::string illisibles[] = {"", "pas du json", "[]", R"({"code":123456})", R"({"appareil":"p1"})",
                                    Corps(code) + "}", tropLong};
  for (const auto& corps : illisibles) {
    EXPECT_THAT(Envoyer(j, corps), Repond(400, R"({"erreur":"requete"})")) << corps.substr(0, 80);
  }
  EXPECT_TRUE(j.Appareils().empty());
  // An unchanged code, then a full run of essaisParCode - 1 plain refusals, shows that the counter
  // was still at zero.
  EXPECT_EQ(j.Code().Code, code);
  // None of them counted as an attempt.
  for (int i = 0; i < essaisParCode - 1; ++i) EXPECT_THAT(Envoyer(j, Corps(Faux(j))), Repond(401, R"({"erreur":"code"})"));
}

TEST_F(Point, CorpsALaLimiteAccepte) {
  auto j = Nouveau();
  std::string corps = Corps(j.Code().Code);
  // Exactly limiteCorps bytes pass, since the size test refuses only what is greater.
  corps.append(limiteCorps - corps.size(), ' ');
  EXPECT_EQ(Envoyer(j, corps).Statut, 200);
}

TEST_F(Point, ReussiteDonneLeJetonEtLHote) {
  auto j = Nouveau();
  auto r = Envoyer(j, Corps(j.Code().Code));
  ASSERT_EQ(r.Statut, 200) << r.Corps;
  auto reponse = json::Decoder<ReponseJumelage>(r.Corps);
  ASSERT_TRUE(reponse) << r.Corps;
  // The token is random, so it is taken from the decoded answer; the rest of the body is fixed,
  // with no "tailscale" member when the host has none.
  EXPECT_EQ(r.Corps, R"({"jeton":")" + reponse->Jeton +
                         R"(","hote":{"id":"hote-1","nom":"PC Bureau","os":"windows","empreinte":")" +
                         empreinteHote + R"("}})");
  auto appareil = j.AppareilPourJeton(reponse->Jeton);
  ASSERT_TRUE(appareil);
  EXPECT_EQ(appareil->Modele, "iPhone15,2");

  j.Ouvrir();
  // Calls the function directly because Envoyer builds a host without Tailscale.
  r = RepondreJumelage(Corps(j.Code().Code, "p2"), j, Hote(Tailscale{"pc.tail", "100.64.0.7"}));
  EXPECT_THAT(r.Corps, ::testing::EndsWith(R"(,"tailscale":{"nom":"pc.tail","ip":"100.64.0.7"}}})"));
}

TEST_F(Point, IssuesEnStatuts) {
  auto j = Nouveau();
  // Missing members are empty texts: an empty code is a wrong attempt.
  EXPECT_THAT(Envoyer(j, "{}"), Repond(401, R"({"erreur":"code"})"));
  // This is the second of four counted wrong codes; the fifth gets 429, and then even the right
  // code does.
  EXPECT_THAT(Envoyer(j, "null"), Repond(401, R"({"erreur":"code"})"));
  EXPECT_THAT(Envoyer(j, Corps(Faux(j))), Repond(401, R"({"erreur":"code"})"));
  EXPECT_THAT(Envoyer(j, Corps(Faux(j))), Repond(401, R"({"erreur":"code"})"));
  EXPECT_THAT(Envoyer(j, Corps(Faux(j))), Repond(429, R"({"erreur":"essais"})"));
  EXPECT_THAT(Envoyer(j, Corps(j.Code().Code)), Repond(429, R"({"erreur":"essais"})"));

  Avancer(premierBlocage);
  EXPECT_EQ(Envoyer(j, Corps(j.Code().Code)).Statut, 200);
  // The pairing just above ended the free first access, and without Ouvrir a second phone gets
  // 403.
  EXPECT_THAT(Envoyer(j, Corps(j.Code().Code, "p2")), Repond(403, R"({"erreur":"ferme"})"));
}

}  // namespace
}  // namespace tovani::jumelage
