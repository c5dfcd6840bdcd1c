// The installation flow: copy into the bin folder, register, hand over to
// the installed copy. Every step is best-effort.
#include "hooks/hooks.h"
#include "installation/interne.h"
#include "systeme/systeme.h"

namespace tovani::installation {

namespace {
constexpr auto modePrive = fs::perms::owner_read | fs::perms::owner_write;
constexpr auto modeExecutable = fs::perms::owner_all;

std::string_view texte(std::span<const std::uint8_t> o) {
  return {reinterpret_cast<const char*>(o.data()), o.size()};
}
}  // namespace

void Enregistrer(const Contexte& c) {
  const Emplacements& e = c.Lieux;
  std::error_code ec;
  // An autostart the user removed comes back at the next start of the
  // installed copy.
  if (DemarrageAuto(e).empty()) DefinirDemarrage(e, true);
  if (!fs::exists(e.Icone, ec) && !c.IconePNG.empty()) {
    const Octets icone = detail::contenuIcone(c.IconePNG);
    (void)systeme::EcrireAtomique(e.Icone, texte(icone), modePrive);
  }
  detail::ecrireMenu(e);
  detail::ajouterAuPath(e);
  if (fs::exists(e.Outil(), ec) && !e.Maison.empty()) (void)hooks::Installer(e.Outil(), e.Maison);
}

bool Installer(const Contexte& c) {
  if (c.Executable.empty()) return false;
  const Emplacements& e = c.Lieux;
  if (!HorsInstallation(e, c.Executable)) {
    Enregistrer(c);
    return false;
  }
  if (!systeme::CreerDossierPrive(e.Bin) || !Copier(c.Executable, e.Hote())) return false;

  // The tool downloaded beside the host wins over the one it carries.
  std::error_code ec;
  const fs::path voisin = c.Executable.parent_path() / nomOutil;
  if (fs::is_regular_file(voisin, ec)) {
    (void)Copier(voisin, e.Outil());
  } else if (!c.OutilEmbarque.empty()) {
    (void)systeme::EcrireAtomique(e.Outil(), texte(c.OutilEmbarque), modeExecutable);
  }
  Enregistrer(c);
  if (c.Liberer) c.Liberer();
  return c.Lancer && c.Lancer(e.Hote());
}

void Desinstaller(const Emplacements& e) {
  DefinirDemarrage(e, false);
  detail::retirerMenu(e);
  detail::retirerDuPath(e);
}

bool HorsInstallation(const Emplacements& e, const fs::path& executable) {
  if (executable.empty()) return false;
  // The installed path's own links are resolved as the executable's were.
  std::error_code ec;
  fs::path installe = fs::weakly_canonical(e.Hote(), ec);
  if (ec) installe = e.Hote();
  return !MemeChemin(executable, installe);
}

}  // namespace tovani::installation
