// What the announcement says about the host, in the order phones read it.
#include <cctype>

#include "bonjour/bonjour.h"

namespace tovani::bonjour {

namespace {
// The phone app speaks of the platform it was made for.
constexpr std::string_view systeme = "windows";
constexpr std::string_view versionAnnonce = "1";
constexpr std::string_view suffixeLocal = ".local";
}  // namespace

std::vector<std::string> Enregistrements(std::string_view identifiant, std::string_view nom,
                                         std::string_view nomMachine, std::string_view ip) {
  std::vector<std::string> txt = {
      "id=" + std::string(identifiant),
      "nom=" + std::string(nom),
      "v=" + std::string(versionAnnonce),
      "os=" + std::string(systeme),
  };
  if (!nomMachine.empty()) {
    std::string etiquette(nomMachine.substr(0, nomMachine.find('.')));
    for (char& c : etiquette) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    txt.push_back("adresse=" + etiquette + std::string(suffixeLocal));
  }
  if (!ip.empty()) txt.push_back("ip=" + std::string(ip));
  return txt;
}

}  // namespace tovani::bonjour
