// Loading the identity kept in the data folder, or making a new one.
#include "identite/identite.h"

#include <fstream>
#include <iterator>
#include <optional>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "identite/interne.h"
#include "systeme/systeme.h"

namespace tovani::identite {

namespace fs = std::filesystem;

namespace {

constexpr auto permissionPublique = fs::perms(0644);
constexpr auto permissionPrivee = fs::perms(0600);
constexpr std::string_view blancs = " \t\r\n\v\f";

// The whole file, or nothing when it is missing, not a file or unreadable.
std::optional<std::string> lire(const fs::path& chemin) {
  auto contenu = systeme::LireFichier(chemin);
  if (!contenu) return std::nullopt;
  return std::move(*contenu);
}

std::string_view sansBlancs(std::string_view s) {
  const auto debut = s.find_first_not_of(blancs);
  if (debut == std::string_view::npos) return {};
  return s.substr(debut, s.find_last_not_of(blancs) - debut + 1);
}

// The text of a secret, wiped when it goes away.
struct Secret {
  std::string texte;
  ~Secret() { OPENSSL_cleanse(texte.data(), texte.size()); }
};

}  // namespace

Resultat<Identite> ChargerOuCreer(const fs::path& dossier, std::string_view nomOrdinateur) {
  const auto id = lire(dossier / fichierHoteID);
  const auto certificat = lire(dossier / fichierCertificat);
  const auto protegee = lire(dossier / fichierCle);
  if (id && certificat && protegee) {
    if (auto clair = systeme::Deproteger(systeme::Octets(protegee->begin(), protegee->end()))) {
      Secret pem{std::string(clair->begin(), clair->end())};
      OPENSSL_cleanse(clair->data(), clair->size());
      detail::PtrCle cle = detail::DecoderCle(pem.texte);
      systeme::Octets der(certificat->begin(), certificat->end());
      const std::string_view hostID = sansBlancs(*id);
      // A certificate that is not this key's would fail every handshake, and
      // an empty identifier names no host: both count as damaged.
      if (cle && !hostID.empty() && detail::CertificatDeLaCle(der, cle.get())) {
        Identite identite;
        identite.HostID = std::string(hostID);
        identite.CertificatDER = std::move(der);
        identite.cle_ = std::make_shared<const Identite::Cle>(cle.release());
        return identite;
      }
    }
  }

  auto cle = detail::NouvelleCle();
  if (!cle) return std::unexpected(cle.error());
  auto der = detail::NouveauCertificat(cle->get(), nomOrdinateur);
  if (!der) return std::unexpected(der.error());
  auto pem = detail::EncoderCle(cle->get());
  if (!pem) return std::unexpected(pem.error());
  Secret texte{std::move(*pem)};
  systeme::Octets clair(texte.texte.begin(), texte.texte.end());
  auto chiffree = systeme::Proteger(clair);
  OPENSSL_cleanse(clair.data(), clair.size());
  if (!chiffree) return std::unexpected(chiffree.error());

  Identite identite;
  identite.HostID = systeme::UUID();
  identite.CertificatDER = std::move(*der);
  identite.cle_ = std::make_shared<const Identite::Cle>(cle->release());

  // The first write creates the folder (0700).
  const std::string_view octetsCle(reinterpret_cast<const char*>(chiffree->data()), chiffree->size());
  const std::string_view octetsCertificat(reinterpret_cast<const char*>(identite.CertificatDER.data()),
                                          identite.CertificatDER.size());
  if (auto r = systeme::EcrireAtomique(dossier / fichierCle, octetsCle, permissionPrivee); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = systeme::EcrireAtomique(dossier / fichierCertificat, octetsCertificat, permissionPublique); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = systeme::EcrireAtomique(dossier / fichierHoteID, identite.HostID, permissionPublique); !r) {
    return std::unexpected(r.error());
  }
  return identite;
}

std::string Identite::Empreinte() const {
  unsigned char empreinte[SHA256_DIGEST_LENGTH];
  SHA256(CertificatDER.data(), CertificatDER.size(), empreinte);
  constexpr char chiffres[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * sizeof empreinte);
  for (unsigned char c : empreinte) {
    s += chiffres[c >> 4];
    s += chiffres[c & 0x0f];
  }
  return s;
}

}  // namespace tovani::identite
