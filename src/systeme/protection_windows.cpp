// Secrets bound to this user on this machine through the data protection API.
#include <windows.h>
#include <dpapi.h>

#include "systeme/systeme.h"

namespace tovani::systeme {

namespace {

// CRYPTPROTECT_UI_FORBIDDEN: a service or a locked session must fail, not prompt.
Resultat<Octets> appeler(const Octets& donnees, bool proteger) {
  DATA_BLOB entree{static_cast<DWORD>(donnees.size()), const_cast<BYTE*>(donnees.data())};
  DATA_BLOB sortie{};
  const BOOL ok =
      proteger ? CryptProtectData(&entree, L"Tovani", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &sortie)
               : CryptUnprotectData(&entree, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &sortie);
  if (!ok) {
    return echec(std::string(proteger ? "CryptProtectData" : "CryptUnprotectData") + " : erreur " +
                 std::to_string(GetLastError()));
  }
  Octets r(sortie.pbData, sortie.pbData + sortie.cbData);
  SecureZeroMemory(sortie.pbData, sortie.cbData);
  LocalFree(sortie.pbData);
  return r;
}

}  // namespace

Resultat<Octets> Proteger(const Octets& donnees) { return appeler(donnees, true); }
Resultat<Octets> Deproteger(const Octets& donnees) { return appeler(donnees, false); }

}  // namespace tovani::systeme
