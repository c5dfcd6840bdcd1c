// What the package's files share.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "push/push.h"
#include "systeme/systeme.h"

namespace tovani::push {

struct Push::Alerte {
  std::string genre, titre, corps, categorie, fil;
  bool urgente = false;
  bool aussiConnectes = false;
  std::map<std::string, std::string> donnees;
  std::optional<std::string> pour;
};

namespace detail {

std::string Base64URL(const systeme::Octets& o);
// The first n Unicode code points of a UTF-8 text.
std::string Couper(std::string_view texte, std::size_t n);
std::string ChargeAlerte(const Push::Alerte& a);
std::string ChargeEtat(const std::string& compact);
// The local calendar day of a time and its weekday (0 = Sunday).
struct JourLocal {
  int annee = 0, jourAnnee = 0, semaine = 0;
};
JourLocal Jour(const Date& t);

std::string ChargeActivite(const std::string& contenu, const Date& maintenant);

}  // namespace detail

}  // namespace tovani::push
