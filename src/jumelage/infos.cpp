// What the desktop page's pairing panel shows.
#include "jumelage/interne.h"

namespace tovani::jumelage {

InfosJumelage Informations(Jumelage& store, std::string_view nom, std::string_view adresses, int port,
                           std::string_view empreinte, const ImageQR& qr) {
  // The code is read once so that the QR image and the text show the same.
  const auto code = store.Code();
  InfosJumelage infos;
  infos.Lien = LienJumelage(nom, adresses, port, code.Code, empreinte);
  if (qr) infos.PNG = qr(infos.Lien);
  infos.Code = code.Code;
  infos.Fin = code.Fin.HeureLocale();
  infos.Nom = std::string(nom);
  for (auto& a : store.Appareils()) infos.Appareils.push_back(std::move(a.Nom));
  return infos;
}

}  // namespace tovani::jumelage
