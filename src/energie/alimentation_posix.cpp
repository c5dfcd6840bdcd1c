// The battery and the mains adapter, as the kernel shows them in sysfs.
#include <charconv>
#include <string_view>

#include "energie/interne.h"

namespace tovani::energie {

namespace {

// One attribute's first line, without its line feed; "" when unreadable.
std::string attribut(const fs::path& alimentation, std::string_view nom) {
  auto texte = detail::LireFichier(alimentation / nom);
  if (!texte) return {};
  std::string_view v(*texte);
  v = v.substr(0, v.find('\n'));
  return std::string(v);
}

std::optional<std::int64_t> entier(std::string_view texte) {
  std::int64_t n = 0;
  auto [fin, ec] = std::from_chars(texte.data(), texte.data() + texte.size(), n);
  if (ec != std::errc() || fin != texte.data() + texte.size() || texte.empty()) return std::nullopt;
  return n;
}

}  // namespace

Lecture Alimentation(const fs::path& racine) {
  std::int64_t somme = 0;
  int batteries = 0;
  bool decharge = false;       // a battery says it is discharging
  std::optional<bool> reseau;  // any adapter online; none without an adapter
  std::error_code ec;
  for (fs::directory_iterator it(racine, ec), fin; !ec && it != fin; it.increment(ec)) {
    const fs::path& p = it->path();
    const std::string type = attribut(p, "type");
    if (type == "Battery") {
      // A mouse's or a headset's battery says nothing of the PC's.
      if (attribut(p, "scope") == "Device") continue;
      auto capacite = entier(attribut(p, "capacity"));
      if (!capacite || *capacite < 0 || *capacite > 100) continue;
      somme += *capacite;
      ++batteries;
      decharge = decharge || attribut(p, "status") == "Discharging";
    } else if (type == "Mains") {
      reseau = reseau.value_or(false) || attribut(p, "online") == "1";
    }
  }
  if (batteries == 0) return Lecture{};
  // Without an adapter to ask, the battery's own status tells.
  return Lecture{somme / batteries, reseau.value_or(!decharge)};
}

}  // namespace tovani::energie
