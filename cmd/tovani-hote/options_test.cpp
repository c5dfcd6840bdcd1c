/*
 * Runs AnalyserOptions over tables of accepted and rejected command lines, then looks for the help
 * texts in Utilisation. The parser touches no global state, so the cases are independent of one
 * another.
 */
#include "options.h"

#include <gtest/gtest.h>

namespace tovani::hote_cmd {
namespace {

TEST(Options, FormesAcceptees) {
  struct Cas {
    std::vector<std::string> args;
    Options attendu;
  };
  // Expected values follow the field order of Options: console, port, sansBonjour, premier,
  // desinstaller.
  const Cas cas[] = {
      {{}, {}},
      {{"-console"}, {true, 0, false, false, false}},
      {{"--console", "--port", "5000"}, {true, 5000, false, false, false}},
      {{"-port=6000", "--sans-bonjour"}, {false, 6000, true, false, false}},
      {{"-premier=true", "-console=false"}, {false, 0, false, true, false}},
      {{"--desinstaller", "reste", "-console"}, {false, 0, false, false, true}},  // options end at a plain word
  };
  for (const auto& c : cas) {
    auto a = AnalyserOptions(c.args);
    // Stops at the first unexpected error, since the options would then be only partly filled.
    ASSERT_EQ(a.issue, Issue::Continuer) << a.message;
    EXPECT_EQ(a.options.console, c.attendu.console);
    EXPECT_EQ(a.options.port, c.attendu.port);
    EXPECT_EQ(a.options.sansBonjour, c.attendu.sansBonjour);
    EXPECT_EQ(a.options.premier, c.attendu.premier);
    EXPECT_EQ(a.options.desinstaller, c.attendu.desinstaller);
  }
}

TEST(Options, ErreursEtAide) {
  // The cases fail at different steps: unknown name, missing value, text that is not a whole
  // number, then -1 and 65535, which parse but fall outside 0 to 65534, and last a word that is no
  // boolean.
  for (auto args : std::vector<std::vector<std::string>>{
           {"-inconnue"}, {"--port"}, {"--port", "x"}, {"-port=12a"}, {"-port=-1"}, {"-port", "65535"},
           {"-console=peut-etre"}}) {
    EXPECT_EQ(AnalyserOptions(args).issue, Issue::Erreur) << args[0];
  }
  for (const char* aide : {"-h", "--help", "-help"}) EXPECT_EQ(AnalyserOptions({aide}).issue, Issue::Aide);
  const std::string u = Utilisation("tovani-hote");
  for (const char* texte : {"sans icône, journal dans la console", "port TLS (47800 par défaut)",
                            "ne pas s'annoncer sur le réseau local (tests)",
                            "premier lancement après l'installation (ouvre Tovani Terminal)",
                            "retire le démarrage avec Windows, le raccourci et le PATH (les données restent)"}) {
    EXPECT_NE(u.find(texte), std::string::npos) << texte;
  }
  EXPECT_EQ(u.find("(défaut 0)"), std::string::npos) << "the port's help already says its default";
}

}  // namespace
}  // namespace tovani::hote_cmd
