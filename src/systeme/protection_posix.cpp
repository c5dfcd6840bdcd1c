// Secrets bound to this user on this machine: AES-256-GCM under a random
// per-user key kept in a 0600 file of the user's configuration folder, with
// the machine id and the user id as authenticated data. Another user has
// another key; another machine has another id; either way the tag fails.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include <openssl/evp.h>

#include "systeme/journal.h"
#include "systeme/systeme.h"

namespace tovani::systeme {

namespace {

constexpr std::size_t tailleCle = 32;
constexpr std::size_t tailleNonce = 12;
constexpr std::size_t tailleTag = 16;
constexpr std::string_view entete = "TVP1";
constexpr const char* nomFichierCle = "cle-utilisateur";

std::mutex muCle;

fs::path cheminCle() { return DossierConfiguration() / "tovani" / nomFichierCle; }

std::string identifiantMachine() {
  for (const char* f : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(f);
    std::string id;
    if (in && std::getline(in, id) && !id.empty()) return id;
  }
  return NomOrdinateur();
}

std::string donneesAssociees() {
  return "tovani|" + identifiantMachine() + "|" + std::to_string(::getuid());
}

// Only a key that is ours and kept from everyone else is used: one another
// account could read or replace protects nothing.
Resultat<Octets> lireCle(const fs::path& chemin) {
  int fd = ::open(chemin.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return echec("clé de protection illisible : " + chemin.string());
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return echec("clé de protection illisible : " + chemin.string());
  }
  if (st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    journal::Log("clé de protection refusée : {} appartient à un autre utilisateur ou est lisible par d'autres",
                 chemin.string());
    return echec("clé de protection refusée : " + chemin.string());
  }
  Octets cle(tailleCle + 1);
  ssize_t n;
  while ((n = ::read(fd, cle.data(), cle.size())) < 0 && errno == EINTR) {
  }
  ::close(fd);
  if (n != static_cast<ssize_t>(tailleCle)) return echec("clé de protection abîmée : " + chemin.string());
  cle.resize(tailleCle);
  return cle;
}

// The key is created once and never replaced: a new key would make every
// protected blob unreadable. The file is written aside, then linked into
// place, which fails if another process created it first.
Resultat<Octets> cleUtilisateur(bool creer) {
  std::lock_guard verrou(muCle);
  const fs::path chemin = cheminCle();
  std::error_code ec;
  if (fs::exists(chemin, ec)) return lireCle(chemin);
  if (!creer) return echec("pas de clé de protection pour cet utilisateur");

  fs::create_directories(chemin.parent_path(), ec);
  ::chmod(chemin.parent_path().c_str(), 0700);
  const fs::path temporaire = chemin.string() + ".tmp-" + Hex(4);
  int fd = ::open(temporaire.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return echec("clé de protection : " + temporaire.string() + " : " + std::strerror(errno));
  Octets cle = Aleatoire(tailleCle);
  bool ok = ::write(fd, cle.data(), cle.size()) == static_cast<ssize_t>(cle.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(temporaire.c_str());
    return echec("clé de protection : écriture impossible");
  }
  int r = ::link(temporaire.c_str(), chemin.c_str());
  int e = errno;
  ::unlink(temporaire.c_str());
  if (r != 0) {
    if (e == EEXIST) return lireCle(chemin);
    return echec("clé de protection : " + chemin.string() + " : " + std::strerror(e));
  }
  return cle;
}

struct Contexte {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  ~Contexte() { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

Resultat<Octets> Proteger(const Octets& donnees) {
  if (donnees.empty()) return Octets{};
  auto cle = cleUtilisateur(true);
  if (!cle) return std::unexpected(cle.error());
  const Octets nonce = Aleatoire(tailleNonce);
  const std::string aad = donneesAssociees();

  // Laid out by hand: g++ 12 sees overflows in vector::insert here that are not there.
  const std::size_t debut = entete.size() + tailleNonce;
  Octets sortie(debut + donnees.size() + tailleTag);
  std::memcpy(sortie.data(), entete.data(), entete.size());
  std::memcpy(sortie.data() + entete.size(), nonce.data(), tailleNonce);

  Contexte ctx;
  int n = 0;
  bool ok = ctx.c && EVP_EncryptInit_ex(ctx.c, EVP_aes_256_gcm(), nullptr, cle->data(), nonce.data()) == 1 &&
            EVP_EncryptUpdate(ctx.c, nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                              static_cast<int>(aad.size())) == 1 &&
            EVP_EncryptUpdate(ctx.c, sortie.data() + debut, &n, donnees.data(), static_cast<int>(donnees.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.c, sortie.data() + debut + n, &n) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_GET_TAG, tailleTag, sortie.data() + debut + donnees.size()) == 1;
  if (!ok) return echec("protection : chiffrement impossible");
  return sortie;
}

Resultat<Octets> Deproteger(const Octets& donnees) {
  if (donnees.empty()) return Octets{};
  const std::size_t minimum = entete.size() + tailleNonce + tailleTag;
  if (donnees.size() < minimum || !std::equal(entete.begin(), entete.end(), donnees.begin())) {
    return echec("déprotection : données qui ne viennent pas de cet utilisateur");
  }
  auto cle = cleUtilisateur(false);
  if (!cle) return echec("déprotection", cle.error());
  const std::uint8_t* nonce = donnees.data() + entete.size();
  const std::uint8_t* chiffre = nonce + tailleNonce;
  const std::size_t taille = donnees.size() - minimum;
  Octets tag(chiffre + taille, chiffre + taille + tailleTag);
  const std::string aad = donneesAssociees();

  Octets clair(taille);
  Contexte ctx;
  int n = 0;
  bool ok = ctx.c && EVP_DecryptInit_ex(ctx.c, EVP_aes_256_gcm(), nullptr, cle->data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.c, nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                              static_cast<int>(aad.size())) == 1 &&
            EVP_DecryptUpdate(ctx.c, clair.data(), &n, chiffre, static_cast<int>(taille)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_SET_TAG, tailleTag, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.c, clair.data() + n, &n) == 1;
  if (!ok) return echec("déprotection : données abîmées, ou protégées par un autre utilisateur ou un autre ordinateur");
  return clair;
}

}  // namespace tovani::systeme
