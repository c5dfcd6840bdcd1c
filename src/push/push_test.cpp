/*
 * Exercises a Push from registration to the requests it hands over: tests call its public methods,
 * set the answers through transport->Repondre, move time with horloge->Avancer, then inspect
 * envois(), Appareils() and push.json. Calling creer() again after Arreter() reloads the same
 * folder, which is how persistence and damaged files are tested. Looping tests stop the Push and
 * reset its file between cases, so that no case inherits state. Signatures are checked with
 * OpenSSL against the public key rather than compared with fixed text.
 */
#include "push/push.h"

#include <fstream>

#include <openssl/bio.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "push/essai_test.h"
#include "systeme/systeme.h"

namespace tovani::push::essai {
namespace {

using namespace std::chrono_literals;

constexpr const char* jetonA = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";
constexpr const char* jetonVA = "0f0e0d0c0b0a";

// Reads the whole file; one that cannot be opened gives an empty string, so a comparison fails
// instead of throwing.
std::string lireFichier(const fs::path& f) {
  std::ifstream i(f);
  return {std::istreambuf_iterator<char>(i), std::istreambuf_iterator<char>()};
}

// Maps the URL alphabet back to the standard one and restores the padding the JWT omits: a 64-byte
// signature arrives as 86 characters and gets two '='. Undecodable text gives "?", which matches
// no expected JSON and is not 64 bytes long.
std::string deBase64URL(std::string t) {
  for (char& x : t) {
    if (x == '-') x = '+';
    else if (x == '_') x = '/';
  }
  while (t.size() % 4) t += '=';
  auto o = systeme::DecoderBase64(t);
  return o ? std::string(o->begin(), o->end()) : std::string("?");
}

// Checks a token's r‖s signature with the public key.
bool signatureValide(const std::string& jwt, const std::string& publique) {
  // The signature covers header and payload with the dot between them, so the cut is made at the
  // last dot.
  const auto point = jwt.rfind('.');
  const std::string signe = jwt.substr(0, point), sig = deBase64URL(jwt.substr(point + 1));
  // ES256 uses the bare 32 + 32 byte form; a DER signature put in the token unconverted would stop
  // here.
  if (sig.size() != 64) return false;
  BIO* b = BIO_new_mem_buf(publique.data(), static_cast<int>(publique.size()));
  EVP_PKEY* k = PEM_read_bio_PUBKEY(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  ECDSA_SIG* s = ECDSA_SIG_new();
  // set0 hands both numbers over to s, so freeing s frees them too; freeing them separately would
  // be a double free.
  ECDSA_SIG_set0(s, BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data()), 32, nullptr),
                 BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data()) + 32, 32, nullptr));
  unsigned char* der = nullptr;
  // EVP_DigestVerify takes DER for ECDSA, hence the conversion. With der null on entry, OpenSSL
  // allocates the buffer, which OPENSSL_free must release.
  const int n = i2d_ECDSA_SIG(s, &der);
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  // Compared with 1 because OpenSSL reports failures as zero or as negative values, and a negative
  // one would count as true.
  const bool ok = EVP_DigestVerifyInit(c, nullptr, EVP_sha256(), nullptr, k) == 1 &&
                  EVP_DigestVerify(c, der, static_cast<std::size_t>(n),
                                   reinterpret_cast<const unsigned char*>(signe.data()), signe.size()) == 1;
  EVP_MD_CTX_free(c);
  OPENSSL_free(der);
  ECDSA_SIG_free(s);
  EVP_PKEY_free(k);
  return ok;
}

using Registre = AvecPush;

TEST_F(Registre, ChangementsEcritsEtRelus) {
  creer();
  p->Enregistrer("tel-1", jetonA, true);
  p->Activite("tel-1", jetonVA);
  p->Regler("tel-1", {"fin", "fichier"});
  p->Enregistrer("tel-2", jetonA, false);
  // An entry that never had a token goes away whole too.
  p->Regler("tel-3", {"fin"});
  p->Oublier("tel-3");
  // The exact text fixes the key order given by champs() and the omission of unset fields: tel-2
  // has neither "activite" nor "coupes", yet keeps "bac" although it is false.
  EXPECT_EQ(lireFichier(dossier / "push.json"),
            R"({"tel-1":{"jeton":")" + std::string(jetonA) + R"(","bac":true,"activite":"0f0e0d0c0b0a","coupes":["fin","fichier"]},)"
            R"("tel-2":{"jeton":")" + std::string(jetonA) + R"(","bac":false}})");
  // Device tokens are readable by the owner alone, mode 0600.
  EXPECT_EQ(fs::status(dossier / "push.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const auto avant = p->Appareils();
  p->Arreter();
  creer();
  EXPECT_EQ(p->Appareils(), avant);
}

// Three starting points, an absent file, JSON cut short and a directory in the file's place, must
// each give an empty registry without preventing creation.
TEST_F(Registre, FichierAbsentAbimeOuDossier) {
  for (const std::string& contenu : {std::string(), std::string("{\"tel\": [1,"), std::string("dossier")}) {
    SCOPED_TRACE(contenu);
    fs::remove_all(dossier / "push.json");
    if (contenu == "dossier") fs::create_directory(dossier / "push.json");
    else if (!contenu.empty()) std::ofstream(dossier / "push.json") << contenu;
    creer();
    EXPECT_TRUE(p->Appareils().empty());
    p->Arreter();
  }
}

TEST_F(Registre, UnePushEtSesEntetes) {
  creer();
  p->Enregistrer("tel-1", jetonA, false);
  p->Energie("Batterie faible");
  auto e = envois();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].requete.URL, std::string("https://api.push.apple.com/3/device/") + jetonA);
  ASSERT_EQ(e[0].requete.Entetes.size(), 4u);
  EXPECT_EQ(e[0].requete.Entetes[0].first, "authorization");
  EXPECT_EQ(e[0].entete("apns-push-type"), "alert");
  EXPECT_EQ(e[0].entete("apns-priority"), "10");
  EXPECT_EQ(e[0].entete("apns-topic"), "tovani.app");
  // Drops the "bearer " scheme so that only the three dot-separated parts of the token remain.
  const std::string jwt = e[0].entete("authorization").substr(std::string("bearer ").size());
  const auto premier = jwt.find('.'), second = jwt.find('.', premier + 1);
  EXPECT_EQ(deBase64URL(jwt.substr(0, premier)), R"({"alg":"ES256","kid":"ABCDE12345"})");
  EXPECT_EQ(deBase64URL(jwt.substr(premier + 1, second - premier - 1)), R"({"iss":"EQUIPE1234","iat":1772445600})");
  // JWT parts are base64url without padding, so '=' may not appear anywhere in the token.
  EXPECT_EQ(jwt.find('='), std::string::npos);
  EXPECT_TRUE(signatureValide(jwt, publique));
}

TEST_F(Registre, JetonFournisseurReutilise) {
  creer();
  auto a = p->JetonFournisseur();
  ASSERT_TRUE(a) << a.error().message;
  horloge->Avancer(10min);
  // Equality proves reuse: ECDSA signs with a random nonce, so even a token made again from
  // identical claims would differ.
  EXPECT_EQ(*p->JetonFournisseur(), *a);
  // Brings the token's age to 51 minutes, past the 3000 s (50 minutes) of dureeJWT.
  horloge->Avancer(41min);
  auto b = p->JetonFournisseur();
  ASSERT_TRUE(b);
  EXPECT_NE(*b, *a);
  EXPECT_TRUE(signatureValide(*b, publique));
}

TEST_F(Registre, CleInutilisableRienNEstEnvoye) {
  for (const std::string& contenu : {std::string("pas une clé"), std::string("manquante"), std::string("dossier"),
                                     std::string("ed25519")}) {
    SCOPED_TRACE(contenu);
    // Takes away the previous key so that the case starts with nothing at that path; "manquante"
    // matches no branch below and leaves it so.
    fs::remove(cle.Fichier);
    if (contenu == "dossier") {
      fs::create_directory(cle.Fichier);
    } else if (contenu == "ed25519") {
      // A well-formed PKCS#8 key of the wrong algorithm: it parses, so it must be refused for its
      // type, with a message different from that of unreadable text.
      EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
      FILE* f = std::fopen(cle.Fichier.c_str(), "w");
      PEM_write_PKCS8PrivateKey(f, k, nullptr, nullptr, 0, nullptr, nullptr);
      std::fclose(f);
      EVP_PKEY_free(k);
    } else if (contenu != "manquante") {
      std::ofstream(cle.Fichier) << contenu;
    }
    creer();
    p->Enregistrer("tel-1", jetonA, false);
    p->Energie("x");
    EXPECT_TRUE(envois().empty());
    auto j = p->JetonFournisseur();
    ASSERT_FALSE(j);
    if (contenu == "ed25519") {
      EXPECT_EQ(j.error().message, "clé non ECDSA");
    } else if (contenu == "pas une clé") {
      EXPECT_EQ(j.error().message, "clé illisible");
    }
    p->Arreter();
    fs::remove_all(cle.Fichier);
  }
}

TEST_F(Registre, JetonsInvalidesHorsDeLURL) {
  // The overlong token is made of valid hexadecimal digits, 513 of them, so only the length limit
  // can reject it.
  const std::vector<std::string> mauvais{"../../etc", "abc/def", "ab cd", "a?b=1", std::string(jetonMax + 1, 'a'), ""};
  // Refused when a phone sends them: the entry stays as it was.
  creer();
  p->Enregistrer("tel-1", jetonA, false);
  for (const auto& jeton : mauvais) {
    p->Enregistrer("tel-1", jeton, true);
    p->Activite("tel-1", jeton);
  }
  // The refused calls passed bac = true, so a false here shows that a bad token also blocks the
  // flag sent along with it.
  EXPECT_EQ(p->Appareils().at("tel-1"), (Appareil{jetonA, false, std::nullopt, {}}));
  p->Arreter();
  // Never put into a URL when found in the file.
  for (const auto& jeton : mauvais) {
    SCOPED_TRACE(jeton);
    // The file is built with the JSON writer so that the bad token is properly escaped and reaches
    // the loader as a string.
    json::Ecrivain e;
    e.debutObjet();
    e.cle("tel-1");
    e.debutObjet();
    e.cle("jeton");
    e.texte(jeton);
    e.finObjet();
    e.finObjet();
    std::ofstream(dossier / "push.json") << e.Resultat();
    creer();
    // Loading keeps the token as found; the refusal comes at sending, which is why both facts are
    // checked.
    ASSERT_EQ(p->Appareils().at("tel-1").Jeton, jeton);
    p->Energie("x");
    EXPECT_TRUE(envois().empty());
    p->Arreter();
  }
  creer();
  // The upper bound is inclusive: exactly 512 digits, here in capitals, still go out.
  p->Enregistrer("tel-1", std::string(jetonMax, 'F'), false);
  p->Energie("x");
  EXPECT_EQ(envois().size(), 1u);
}

// Answers per environment and push type, and what the registry keeps.
TEST_F(Registre, ReponsesDAPNs) {
  struct Cas {
    const char* nom;
    // What each environment answers to a push of the tested type.
    Reponse production, bac;
    const char* type;  // the push sent
    // Hosts expected in order of contact; two of them mean that production refused the token and
    // the sandbox was tried next.
    std::vector<std::string> hotes;
    // Expected registry afterwards: whether each of the two tokens survives, and whether the
    // device is now marked as a sandbox one.
    bool jeton, activite, enBac;
  } cas[] = {
      {"accepté", {200, ""}, {500, ""}, "alert", {"api.push.apple.com"}, true, true, false},
      {"jeton du bac", {400, R"({"reason":"BadDeviceToken"})"}, {200, ""}, "alert",
       {"api.push.apple.com", "api.sandbox.push.apple.com"}, true, true, true},
      {"mauvais partout", {400, R"({"reason":"BadDeviceToken"})"}, {400, R"({"reason":"BadDeviceToken"})"}, "alert",
       {"api.push.apple.com", "api.sandbox.push.apple.com"}, true, true, false},
      {"autre refus", {400, R"({"reason":"BadTopic"})"}, {200, ""}, "alert", {"api.push.apple.com"}, true, true, false},
      {"parti", {410, R"({"reason":"Unregistered"})"}, {200, ""}, "alert", {"api.push.apple.com"}, false, true, false},
      {"désinscrit", {400, R"({"reason":"Unregistered"})"}, {200, ""}, "alert", {"api.push.apple.com"}, false, true,
       false},
      {"activité partie", {410, ""}, {200, ""}, "liveactivity", {"api.push.apple.com"}, true, false, false},
      {"bac puis parti", {400, "BadDeviceToken"}, {410, ""}, "alert",
       {"api.push.apple.com", "api.sandbox.push.apple.com"}, false, true, false},
      {"réseau", {0, "réseau"}, {200, ""}, "alert", {"api.push.apple.com"}, true, true, false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // The other pushes the case makes are accepted.
    transport->Repondre = [&](const Requete& r) {
      if (Envoi{r}.type() != c.type) return Reponse{200, ""};
      return r.URL.find("sandbox") != std::string::npos ? c.bac : c.production;
    };
    creer();
    p->Enregistrer("tel-1", jetonA, false);
    p->Activite("tel-1", jetonVA);
    if (std::string(c.type) == "alert") {
      p->Energie("x");
    } else {
      // The first list only sets the baseline, so an empty one comes first. A paused agent then
      // changes the Live Activity content without raising an alert.
      p->AgentsChanges({});
      p->AgentsChanges({UnAgent("a", "Alpha", etats::Pause)});
    }
    std::vector<std::string> hotes;
    for (const auto& e : envois()) {
      if (e.type() == c.type) hotes.push_back(e.requete.URL.substr(8, e.requete.URL.find('/', 8) - 8));
    }
    EXPECT_EQ(hotes, c.hotes);
    const auto a = p->Appareils().at("tel-1");
    // The two tokens die separately: a 410 on an alert clears the device token only, one on a Live
    // Activity clears the activity token only.
    EXPECT_EQ(a.Jeton.has_value(), c.jeton);
    EXPECT_EQ(a.Activite.has_value(), c.activite);
    EXPECT_EQ(a.Bac, c.enBac);
    p->Arreter();
    prendre();
    fs::remove(dossier / "push.json");
  }
}

TEST_F(Registre, LeBacRetenuSertEnsuite) {
  transport->Repondre = [](const Requete& r) {
    return r.URL.find("sandbox") != std::string::npos ? Reponse{200, ""} : Reponse{400, "BadDeviceToken"};
  };
  creer();
  p->Enregistrer("tel-1", jetonA, false);
  p->Energie("x");
  // Discards the two attempts of the first push, so the count below concerns the second alone.
  prendre();
  p->Energie("y");
  auto e = envois();
  ASSERT_EQ(e.size(), 1u);
  // The sandbox's acceptance was remembered: the second push goes straight there, with no new
  // refusal from production.
  EXPECT_EQ(e[0].requete.URL.rfind("https://api.sandbox.push.apple.com/", 0), 0u);
}

TEST_F(Registre, OublierPendantLEnvoi) {
  // A device revoked while its push was out stays gone when the answer says 410.
  transport->Repondre = [&](const Requete&) {
    // Revokes the device before the 410 is delivered; clearing its token afterwards must not
    // create the entry again.
    p->Oublier("tel-1");
    return Reponse{410, ""};
  };
  creer();
  p->Enregistrer("tel-1", jetonA, false);
  p->Energie("x");
  EXPECT_TRUE(p->Appareils().empty());
}

}  // namespace
}  // namespace tovani::push::essai
