// The desktop page's address and the browser that shows it.
#include "page.h"

#include <array>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "modeles/modeles.h"
#include "systeme/systeme.h"

namespace tovani::hote_cmd {

namespace {

// In order of preference: the first one found wins.
constexpr std::array<std::string_view, 3> navigateurs{"chromium", "google-chrome", "microsoft-edge"};
constexpr std::string_view ouvrirParDefaut = "xdg-open";

}  // namespace

// The token goes after "#" because browsers do not send the fragment in the HTTP request; the
// page's own script can still read it.
std::string adressePage(int port, std::string_view jeton, std::string_view agent) {
  std::string a = fmt::format("http://127.0.0.1:{}/terminal/#j={}", port, jeton);
  if (!agent.empty()) a += fmt::format("&a={}", agent);
  return a;
}

std::vector<std::string> commandePage(const std::string& adresse, const std::filesystem::path& profil,
                                      const std::function<std::filesystem::path(std::string_view)>& trouver) {
  // An empty path means the browser is absent, and the next name is tried.
  for (auto nom : navigateurs) {
    const auto chemin = trouver(nom);
    if (chemin.empty()) continue;
    return {chemin.string(), "--app=" + adresse, "--user-data-dir=" + profil.string(), "--no-first-run",
            "--window-size=1280,820"};
  }
  return {std::string(ouvrirParDefaut), adresse};
}

void ouvrirTerminalExistant(const std::filesystem::path& fichierLocal) {
  if (devant()) return;
  const auto texte = systeme::LireFichier(fichierLocal);
  if (!texte) return;
  auto infos = json::Decoder<InfosLocales>(*texte);
  // A port of zero or an empty token would give an address that cannot work, so nothing is opened.
  if (!infos || infos->Port <= 0 || infos->Jeton.empty()) return;
  // The empty agent leaves "&a=" out of the address.
  ouvrirPage(infos->Port, infos->Jeton, "");
}

}  // namespace tovani::hote_cmd
