/*
 * Checks the pairing link and the address list as whole strings, then the pairing details that
 * Informations assembles from a live store. Because the expected links are spelled out in full, a
 * change in parameter order, escaping or host system text shows up at once. The panel test moves
 * the fixture's clock, so the order of its calls matters.
 */
#include <gmock/gmock.h>

#include "jumelage/essai_test.h"

namespace tovani::jumelage {
namespace {

using essai::Magasin;
using namespace std::chrono_literals;

// Has 64 lowercase hexadecimal digits, the length of a real digest, and goes into the link
// unescaped.
const std::string empreinte = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(Lien, ToutesSesParties) {
  // In UTF-8 "é" is the bytes C3 A9, hence "%C3%A9". The comma between the two addresses becomes
  // "%2C", and the code keeps its leading zero because it travels as text.
  EXPECT_EQ(LienJumelage("PC de Zoé, bureau", "192.168.1.20,pc-bureau.local", 47800, "012345", empreinte),
            "tovani://jumeler?v=1&n=PC%20de%20Zo%C3%A9%2C%20bureau&o=windows&a=192.168.1.20%2Cpc-bureau.local"
            "&p=47800&c=012345&e=" + empreinte);
}

TEST(Lien, EchappeToutSaufLesCaracteresNonReserves) {
  const std::pair<const char*, const char*> cas[] = {
      {"Az09-_.~", "Az09-_.~"},
      {"a b", "a%20b"},
      {"+&=?/#%", "%2B%26%3D%3F%2F%23%25"},
      {"é", "%C3%A9"},
      {"\x7f\x01", "%7F%01"},
      {"", ""},
  };
  for (const auto& [nom, attendu] : cas) {
    const std::string lien = LienJumelage(nom, "", 1, "000000", "");
    EXPECT_EQ(lien, fmt::format("tovani://jumeler?v=1&n={}&o=windows&a=&p=1&c=000000&e=", attendu)) << nom;
  }
}

TEST(Lien, AdressesDansLOrdre) {
  struct Cas {
    const char *ip, *ordinateur, *tailscale, *attendu;
  };
  // The computer name is cut at its first dot and lowercased: "PC-Bureau.maison" gives
  // "pc-bureau.local". Empty parts leave no stray comma.
  const Cas cas[] = {
      {"192.168.1.20", "PC-Bureau.maison", "100.64.0.7", "192.168.1.20,pc-bureau.local,100.64.0.7"},
      {"", "PC-Bureau.maison", "", "pc-bureau.local"},
      {"10.0.0.2", "BUREAU", "", "10.0.0.2,bureau.local"},
      {"10.0.0.2", "", "100.64.0.7", "10.0.0.2,100.64.0.7"},
      {"", ".maison", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cas) EXPECT_EQ(Adresses(c.ip, c.ordinateur, c.tailscale), c.attendu) << c.ordinateur;
}

class Panneau : public Magasin {};

TEST_F(Panneau, MontreLeLienLeCodeEtLesTelephones) {
  auto j = Nouveau();
  std::string vu;
  // Stands in for the QR encoder and records the link it was given.
  auto qr = [&](std::string_view lien) {
    vu = lien;
    return std::string("iVBORw0KGgo=");
  };
  auto infos = Informations(j, "PC Bureau", "10.0.0.2", 47800, empreinte, qr);
  const auto code = j.Code();
  EXPECT_EQ(infos.Lien, LienJumelage("PC Bureau", "10.0.0.2", 47800, code.Code, empreinte));
  EXPECT_EQ(vu, infos.Lien);
  // "&" leaves the JSON writer escaped, as every "&" does.
  EXPECT_EQ(json::Encoder(infos),
            fmt::format(R"({{"lien":"tovani://jumeler?v=1\u0026n=PC%20Bureau\u0026o=windows\u0026a=10.0.0.2)"
                        R"(\u0026p=47800\u0026c={0}\u0026e={1}","png":"iVBORw0KGgo=","code":"{0}","fin":"{2}",)"
                        R"("nom":"PC Bureau","appareils":[]}})",
                        code.Code, empreinte, code.Fin.HeureLocale()));

  // The first pairing would otherwise close the window to the second phone.
  j.Ouvrir();
  Jumeler(j, "p1", "Premier");
  Jumeler(j, "p2", "Second");
  // Expired codes are renewed before they are shown; a link too long for a
  // QR code leaves the image empty.
  Avancer(dureeCode + 1s);
  // Informations runs before j.Code() is read, so the renewal happens inside it.
  infos = Informations(j, "PC Bureau", "10.0.0.2", 47800, empreinte, [](std::string_view) { return std::string(); });
  EXPECT_EQ(infos.PNG, "");
  EXPECT_EQ(infos.Code, j.Code().Code);
  EXPECT_EQ(infos.Fin, (maintenant + dureeCode).HeureLocale());
  EXPECT_THAT(infos.Appareils, ::testing::ElementsAre("Premier", "Second"));
}

}  // namespace
}  // namespace tovani::jumelage
