// The real desktop side under an Xvfb of our own.
#include <fstream>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "boite/boite.h"
#include "icone/essai_bus_test.h"
#include "ordinateur/ordinateur.h"
#include "systeme/x11_posix.h"

// Xlib's macros (Bool, Status...) must come after our own headers.
#include <X11/Xlib.h>

namespace tovani::ordinateur {
namespace {

using icone::essai::Affichage;
using icone::essai::Sortie;

std::optional<boite::Image> image(const Resultat<std::vector<std::uint8_t>>& jpeg) {
  if (!jpeg || jpeg->size() < 3 || (*jpeg)[0] != 0xFF || (*jpeg)[1] != 0xD8) return std::nullopt;
  auto i = boite::Decoder(std::string_view(reinterpret_cast<const char*>(jpeg->data()), jpeg->size()));
  if (!i) return std::nullopt;
  return *i;
}

TEST(Bureau, CaptureDuMoniteurPrincipalReduiteEnJPEG) {
  auto ecran = std::make_unique<icone::essai::EcranPrive>("3840x2160x24");
  ASSERT_FALSE(ecran->affichage.empty());
  Affichage a(ecran->affichage);
  auto jpeg = Capture();
  ASSERT_TRUE(jpeg) << jpeg.error().message;
  auto i = image(jpeg);
  ASSERT_TRUE(i);
  EXPECT_EQ(i->Largeur, 1600);
  EXPECT_EQ(i->Hauteur, 900);

  // Its server gone, the next screenshot fails and the host goes on.
  if (ecran->Perdre()) EXPECT_FALSE(Capture());
  else (void)Capture();  // another server took the number: at least nothing breaks
  // Another server, another size: the display and its segment are taken anew.
  ecran = std::make_unique<icone::essai::EcranPrive>("1280x800x24");
  ::setenv("DISPLAY", ecran->affichage.c_str(), 1);  // put back as it was by a
  i = image(Capture());
  ASSERT_TRUE(i);
  EXPECT_EQ(i->Largeur, 1280);
  EXPECT_EQ(i->Hauteur, 800);
}

TEST(Bureau, SansMemoirePartageeLaCaptureSeFaitParLaRequeteSimple) {
  icone::essai::EcranPrive ecran("1920x1080x24", {"-extension", "MIT-SHM"});
  ASSERT_FALSE(ecran.affichage.empty());
  Affichage a(ecran.affichage);
  auto i = image(Capture());
  ASSERT_TRUE(i);
  EXPECT_EQ(i->Largeur, 1600);
  EXPECT_EQ(i->Hauteur, 900);
}

// Xlib's default would end the host on the first refused request.
TEST(Bureau, UneRequeteRefuseeParLeServeurNArretePasLHote) {
  icone::essai::EcranPrive ecran;
  ASSERT_FALSE(ecran.affichage.empty());
  Display* d = XOpenDisplay(ecran.affichage.c_str());
  ASSERT_NE(d, nullptr);
  bool perdu = false;
  systeme::GarderX11(d, &perdu);
  const auto avant = systeme::ErreursX11();
  XMapWindow(d, 0x7ffffff);  // no such window
  XSync(d, False);
  EXPECT_EQ(systeme::ErreursX11(), avant + 1);
  EXPECT_NE(XDefaultRootWindow(d), 0u);
  XSync(d, False);
  EXPECT_EQ(systeme::ErreursX11(), avant + 1);
  EXPECT_FALSE(perdu);
  XCloseDisplay(d);
}

TEST(Bureau, PressePapiersEcritPuisLu) {
  icone::essai::EcranPrive ecran;
  ASSERT_FALSE(ecran.affichage.empty());
  Affichage a(ecran.affichage);
  // Nobody owns it yet: no text, no error.
  auto vide = LirePressePapiers();
  ASSERT_TRUE(vide) << vide.error().message;
  EXPECT_EQ(*vide, "");
  const std::string texte = "Été ✓ \"guillemets\" $HOME `x`\nligne 2";
  ASSERT_TRUE(Coller(texte));
  EXPECT_EQ(Sortie("xsel --clipboard --output"), texte);
  auto lu = LirePressePapiers();
  ASSERT_TRUE(lu) << lu.error().message;
  EXPECT_EQ(*lu, texte);
  // Larger than one X request: the transfer goes in chunks.
  std::string grand;
  for (int i = 0; i < 300'000; ++i) grand += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(Coller(grand));
  lu = LirePressePapiers();
  ASSERT_TRUE(lu) << lu.error().message;
  EXPECT_EQ(lu->size(), grand.size());
  EXPECT_TRUE(*lu == grand);
  // The xclip owner goes once another client takes the selection.
  (void)Sortie("xsel --clipboard --clear");
}

// An xclip stuck on its server after it took the text is given up at the
// delay, and the action with it.
TEST(Bureau, UnXclipQuiNeFinitPasEstAbandonne) {
  char modele[] = "/tmp/tovani-xclip-XXXXXX";
  const fs::path dossier = ::mkdtemp(modele);
  {
    std::ofstream f(dossier / "xclip");
    f << "#!/bin/sh\ncat >/dev/null\nexec sleep 30\n";
  }
  fs::permissions(dossier / "xclip", fs::perms::owner_all);
  const std::string chemin = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dossier.string() + ":" + chemin).c_str(), 1);
  Affichage a(":99");
  const auto debut = std::chrono::steady_clock::now();
  const auto r = Coller("texte");
  const auto duree = std::chrono::steady_clock::now() - debut;
  ::setenv("PATH", chemin.c_str(), 1);
  fs::remove_all(dossier);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "pas de réponse");
  EXPECT_LT(duree, delaiPressePapiers + std::chrono::seconds(2));
}

TEST(Bureau, SansAffichageChaqueActionRepondSonErreur) {
  Affichage a("");
  auto c = Capture();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message, "pas d'écran");
  EXPECT_FALSE(LirePressePapiers());
  EXPECT_FALSE(Coller("x"));
  Systeme s = Local();
  s.Lancer = [](const std::vector<std::string>&) -> Resultat<> { return {}; };
  auto r = Executer(s, "d", "capture", "");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(json::Encoder(r[0]), R"({"demande":"d","message":"Capture impossible : pas d'écran","t":"erreur"})");
  r = Executer(s, "d", "copier", "");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].Type(), "erreur");
  r = Executer(s, "d", "texte", "x");
  EXPECT_EQ(r[0].Type(), "ok");
}

}  // namespace
}  // namespace tovani::ordinateur
