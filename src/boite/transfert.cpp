// Ranges, conditional requests, the upload's offset rules and the JSON
// answers of the transfer endpoints.
#include "boite/transfert.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cctype>
#include <limits>

#include <fmt/format.h>

#include "boite/boite.h"

namespace tovani::boite::transfert {

namespace {

// Sunday comes first because DateHTTP indexes this with weekday::c_encoding, where Sunday is 0.
constexpr std::array<std::string_view, 7> jours{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> mois{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Strips spaces and tabs only; the result is a view into the caller's text.
std::string_view rogner(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

template <class T>
std::optional<T> nombre(std::string_view s) {
  // from_chars takes no leading plus, so it is removed first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  T v{};
  auto [p, e] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be the number: "12x", an empty text and a value too large for T all give
  // none.
  if (e != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Stricter than nombre, which lets a sign through: "+5" is refused here. A value above 64 bits
// gives none.
std::optional<std::uint64_t> chiffres(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return nombre<std::uint64_t>(s);
}

// Call it once the body is complete. A segment with 80 bytes of text and 100 bytes of file counts
// 180.
void ajouterLongueur(Reponse& r) {
  std::uint64_t n = 0;
  for (const auto& s : r.corps) n += s.texte.size() + s.longueur;
  r.entetes.emplace_back("Content-Length", std::to_string(n));
}

// An empty body gives no segment at all, and a Content-Length of 0.
Reponse texteSeul(unsigned statut, std::vector<std::pair<std::string, std::string>> entetes, std::string corps) {
  Reponse r;
  r.statut = statut;
  r.entetes = std::move(entetes);
  if (!corps.empty()) r.corps.push_back({std::move(corps), 0, 0});
  ajouterLongueur(r);
  return r;
}

// Whole seconds: HTTP dates carry no more.
std::int64_t secondes(Horloge::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The callers place the result bare in their JSON, so it must bring its own quotes.
std::string chaineJSON(std::string_view s) { return json::Encoder(std::string(s)); }

}  // namespace

std::string Reponse::Entete(std::string_view nom) const {
  for (const auto& [n, v] : entetes) {
    // The sizes are compared first because std::equal reads as many characters of nom as n has.
    if (n.size() == nom.size() && std::equal(n.begin(), n.end(), nom.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return v;
    }
  }
  return "";
}

// Inside the loop, "return {}" drops the whole header and so gives the full file, while "continue"
// skips one well-formed range that selects nothing. Only when every range was skipped is the
// answer Insatisfiable.
Plages LirePlages(std::string_view entete, std::uint64_t taille) {
  constexpr std::string_view prefixe = "bytes=";
  entete = rogner(entete);
  if (!entete.starts_with(prefixe)) return {};
  entete.remove_prefix(prefixe.size());
  Plages r{Plages::Parties, {}};
  std::size_t demandees = 0;
  std::uint64_t total = 0;
  while (!entete.empty()) {
    const auto virgule = entete.find(',');
    const std::string_view morceau = rogner(entete.substr(0, virgule));
    entete = virgule == std::string_view::npos ? std::string_view() : entete.substr(virgule + 1);
    if (morceau.empty()) continue;
    // Skipped ranges count too, so the limit bounds the work and not just the result.
    if (++demandees > plagesMax) return {};
    const auto tiret = morceau.find('-');
    if (tiret == std::string_view::npos) return {};
    const std::string_view a = rogner(morceau.substr(0, tiret)), b = rogner(morceau.substr(tiret + 1));
    Plage p;
    if (a.empty()) {
      // The last n bytes.
      auto n = chiffres(b);
      if (!n) return {};
      // Also keeps taille - 1 from wrapping around on an empty file.
      if (*n == 0 || taille == 0) continue;
      // For 1000 bytes "-500" gives 500 to 999; for 200 bytes it gives 0 to 199, the whole file.
      p = {taille - std::min(*n, taille), taille - 1};
    } else {
      auto debut = chiffres(a);
      if (!debut) return {};
      std::uint64_t fin = taille == 0 ? 0 : taille - 1;
      if (!b.empty()) {
        auto f = chiffres(b);
        // Compared before the end is clamped: "5-2" is malformed, while "1500-1600" of 1000 bytes
        // is valid and only skipped below.
        if (!f || *f < *debut) return {};
        fin = std::min(*f, fin);
      }
      // Past this test debut <= fin holds, which the unsigned length below relies on. "900-5000"
      // of 1000 bytes becomes 900 to 999.
      if (*debut >= taille) continue;
      p = {*debut, fin};
    }
    total += p.fin - p.debut + 1;
    r.plages.push_back(p);
  }
  if (demandees == 0) return {};
  if (r.plages.empty()) return {Plages::Insatisfiable, {}};
  // Overlapping ranges can add up to more than the file: "0-99,0-99" of 100 bytes asks for 200 and
  // gets the file once.
  if (total > taille) return {};
  return r;
}

// The length is tested first, so the fixed positions after it exist. The day name is not compared
// with the date.
std::optional<Horloge::time_point> LireDateHTTP(std::string_view t) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  if (t.size() != 29 || t.substr(3, 2) != ", " || t.substr(25) != " GMT" || t[7] != ' ' || t[11] != ' ' ||
      t[16] != ' ' || t[19] != ':' || t[22] != ':') {
    return std::nullopt;
  }
  auto jour = chiffres(t.substr(5, 2)), an = chiffres(t.substr(12, 4)), h = chiffres(t.substr(17, 2)),
       m = chiffres(t.substr(20, 2)), s = chiffres(t.substr(23, 2));
  const auto mo = std::find(mois.begin(), mois.end(), t.substr(8, 3));
  // Second 60 is let through for leap seconds; the sum below carries it, so 23:59:60 becomes
  // midnight of the next day.
  if (!jour || !an || !h || !m || !s || mo == mois.end() || *h > 23 || *m > 59 || *s > 60) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(*an)),
                                        std::chrono::month(static_cast<unsigned>(mo - mois.begin() + 1)),
                                        std::chrono::day(static_cast<unsigned>(*jour))};
  // Refuses days the month lacks, such as 31 Feb.
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd) + std::chrono::hours(*h) + std::chrono::minutes(*m) + std::chrono::seconds(*s);
}

std::string DateHTTP(Horloge::time_point t) {
  // floor, unlike a cast, rounds down before 1970 too, so the time left within the day is never
  // negative.
  const auto jour = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd(jour);
  const std::chrono::hh_mm_ss hms(std::chrono::floor<std::chrono::seconds>(t - jour));
  const std::chrono::weekday js(jour);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", jours[js.c_encoding()], unsigned(ymd.day()),
                     mois[unsigned(ymd.month()) - 1], int(ymd.year()), hms.hours().count(), hms.minutes().count(),
                     hms.seconds().count());
}

// The conditions are tried in order: 412, then 304, then the ranges. A date that is absent or
// malformed parses to none and its condition is ignored. The body is only described in segments;
// no file is read here.
Reponse Telecharger(const DemandeTelechargement& d, std::uint64_t taille, Horloge::time_point modifie,
                    std::string_view type, std::string_view frontiere) {
  const std::string derniere = DateHTTP(modifie);
  const auto mod = secondes(modifie);
  const bool lecture = d.methode == "GET" || d.methode == "HEAD";
  // Both sides are in whole seconds. Otherwise a file modified at 10.7 s would look newer than the
  // 10 s its own Last-Modified announces.
  if (auto limite = LireDateHTTP(d.siNonModifieDepuis); limite && mod > secondes(*limite)) {
    return texteSeul(412, {{"Last-Modified", derniere}}, "");
  }
  if (auto depuis = LireDateHTTP(d.siModifieDepuis); lecture && depuis && mod <= secondes(*depuis)) {
    return texteSeul(304, {{"Last-Modified", derniere}}, "");
  }
  Plages plages = LirePlages(d.range, taille);
  // A Range under If-Range holds only while the file is the one the client saw.
  if (!d.siPlage.empty()) {
    auto date = LireDateHTTP(d.siPlage);
    // The date must be equal, not just later. An entity tag doesn't parse as a date, so it gives
    // the whole file. Resetting plages also turns an unsatisfiable range into a 200.
    if (!date || secondes(*date) != mod) plages = {};
  }
  Reponse r;
  r.entetes = {{"Accept-Ranges", "bytes"}, {"Last-Modified", derniere}};
  switch (plages.genre) {
    case Plages::Tout:
      r.statut = 200;
      r.entetes.emplace_back("Content-Type", std::string(type));
      if (taille > 0) r.corps.push_back({"", 0, taille});
      break;
    case Plages::Insatisfiable:
      return texteSeul(416, {{"Content-Range", fmt::format("bytes */{}", taille)}, {"Last-Modified", derniere}}, "");
    case Plages::Parties:
      r.statut = 206;
      if (plages.plages.size() == 1) {
        const auto p = plages.plages.front();
        r.entetes.emplace_back("Content-Type", std::string(type));
        r.entetes.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", p.debut, p.fin, taille));
        // Both ends are included, hence the + 1: 0 to 99 is 100 bytes.
        r.corps.push_back({"", p.debut, p.fin - p.debut + 1});
        break;
      }
      r.entetes.emplace_back("Content-Type", fmt::format("multipart/byteranges; boundary={}", frontiere));
      // Each segment holds the part's delimiter and headers, then its bytes. The line break before
      // a delimiter belongs to it, so the first part has none.
      for (std::size_t k = 0; k < plages.plages.size(); ++k) {
        const auto p = plages.plages[k];
        r.corps.push_back({fmt::format("{}--{}\r\nContent-Type: {}\r\nContent-Range: bytes {}-{}/{}\r\n\r\n",
                                       k == 0 ? "" : "\r\n", frontiere, type, p.debut, p.fin, taille),
                           p.debut, p.fin - p.debut + 1});
      }
      r.corps.push_back({fmt::format("\r\n--{}--\r\n", frontiere), 0, 0});
      break;
  }
  ajouterLongueur(r);
  return r;
}

Reponse JSON(unsigned statut, std::string corps) {
  return texteSeul(statut, {{"Content-Type", std::string(typeJSON)}}, std::move(corps));
}

Reponse Erreur(unsigned statut, std::string_view erreur) {
  // Doubled braces are fmt's escape for one: the body for "nom" is {"erreur":"nom"}.
  return JSON(statut, fmt::format(R"({{"erreur":{}}})", chaineJSON(erreur)));
}

Reponse MethodeRefusee() { return Erreur(405, "methode"); }

// The first pair with this name decides. The name is compared as sent, without decoding. A name
// without "=" gives an empty text; an absent name or a bad escape gives none.
std::optional<std::string> Parametre(std::string_view requete, std::string_view nom) {
  while (!requete.empty()) {
    const auto et = requete.find('&');
    const std::string_view paire = requete.substr(0, et);
    requete = et == std::string_view::npos ? std::string_view() : requete.substr(et + 1);
    const auto egal = paire.find('=');
    if (paire.substr(0, egal) != nom) continue;
    if (egal == std::string_view::npos) return std::string();
    std::string v;
    const std::string_view brut = paire.substr(egal + 1);
    for (std::size_t i = 0; i < brut.size(); ++i) {
      if (brut[i] == '+') {
        // In a query "+" means a space, unlike in the names NomRecu decodes. A plus sign has to
        // come as %2B.
        v += ' ';
      } else if (brut[i] == '%' && i + 2 < brut.size()) {
        auto octet = 0u;
        auto [p, e] = std::from_chars(brut.data() + i + 1, brut.data() + i + 3, octet, 16);
        // Both digits must be read: on "%4g" from_chars succeeds but stops after the 4.
        if (e != std::errc() || p != brut.data() + i + 3) return std::nullopt;
        v += static_cast<char>(octet);
        i += 2;
      } else if (brut[i] == '%') {
        return std::nullopt;
      } else {
        v += brut[i];
      }
    }
    return v;
  }
  return std::nullopt;
}

Reponse Sonder(const Boite& b, std::string_view nomBrut, std::string_view requete) {
  auto nom = NomRecu(nomBrut);
  if (!nom) return Erreur(400, "nom");
  // No usable size: only a partial file can count.
  const auto taille = nombre<std::int64_t>(Parametre(requete, "taille").value_or(""))
                          .value_or(std::numeric_limits<std::int64_t>::max());
  Reponse r = JSON(200, R"({"ok":true})");
  // The count goes in a header because the answer to a HEAD has no body.
  r.entetes.emplace_back("Tovani-Recu", std::to_string(b.DejaRecu(*nom, taille)));
  return r;
}

// The partial file is opened only after the request is valid and its offset agrees, so a refused
// request writes nothing.
std::variant<Reponse, std::unique_ptr<Televersement>> Televersement::Commencer(Boite& b, std::string_view nomBrut,
                                                                             std::string_view requete) {
  auto nom = NomRecu(nomBrut);
  auto taille = nombre<std::int64_t>(Parametre(requete, "taille").value_or(""));
  auto depart = nombre<std::int64_t>(Parametre(requete, "depart").value_or(""));
  if (!nom || !taille || !depart || *taille < 0) return Erreur(400, "requete");
  const std::int64_t c = b.DejaRecu(*nom, *taille);
  // Out of step, or nothing left to send: where to resume from.
  if (*depart != c || c >= *taille) {
    Reponse r = JSON(409, fmt::format(R"({{"recu":{}}})", c));
    r.entetes.emplace_back("Tovani-Recu", std::to_string(c));
    return r;
  }
  auto partiel = b.OuvrirPartiel(*nom);
  if (!partiel) return Erreur(500, "ecriture");
  // make_unique can't reach the private constructor.
  std::unique_ptr<Televersement> t(new Televersement(b, std::move(*nom), *taille, c, std::move(*partiel)));
  return t;
}

Televersement::Televersement(Boite& b, std::string nom, std::int64_t taille, std::int64_t recu, Partiel p)
    : b_(b), nom_(std::move(nom)), taille_(taille), recu_(recu), partiel_(std::make_unique<Partiel>(std::move(p))) {
  // A failed seek is only remembered: the first Ecrire then returns false, and Finir still reports
  // the bytes already held.
  erreur_ = !partiel_->Positionner(recu_);
}

// Defined here because the header only declares Partiel, and unique_ptr needs the full type to
// delete it.
Televersement::~Televersement() = default;

// False means stop sending, either because the size is reached or because of an error; the block
// that completes the file also returns false.
bool Televersement::Ecrire(std::string_view morceau) {
  if (erreur_ || recu_ >= taille_) return false;
  // With 100 bytes missing, a block of 256 is cut to its first 100.
  morceau = morceau.substr(0, static_cast<std::size_t>(std::min<std::int64_t>(Manque(), static_cast<std::int64_t>(morceau.size()))));
  if (!partiel_->Ecrire(morceau)) {
    erreur_ = true;
    return false;
  }
  // Counted only after the write succeeded, so a refused block isn't reported as received.
  recu_ += static_cast<std::int64_t>(morceau.size());
  return recu_ < taille_;
}

// The partial file is closed before Terminer is called, and Terminer runs only when the size is
// reached. "fichier" stays empty for an incomplete upload or when Terminer gives no path. "recu"
// is a JSON string here but a number in the 409 of Commencer.
Reponse Televersement::Finir() {
  (void)partiel_->Fermer();
  std::string final;
  if (recu_ >= taille_) {
    if (auto chemin = b_.Terminer(nom_)) final = chemin->filename().string();
  }
  Reponse r = JSON(200, fmt::format(R"({{"recu":{},"fichier":{}}})", chaineJSON(std::to_string(recu_)), chaineJSON(final)));
  r.entetes.emplace_back("Tovani-Recu", std::to_string(recu_));
  return r;
}

Reponse Deposer(Boite& b, std::string_view nomBrut, std::string_view requete, const Source& corps) {
  auto debut = Televersement::Commencer(b, nomBrut, requete);
  if (auto* r = std::get_if<Reponse>(&debut)) return std::move(*r);
  auto& t = *std::get<std::unique_ptr<Televersement>>(debut);
  std::string tampon(tailleBloc, '\0');
  for (;;) {
    // Never asks for more than is missing, so bytes beyond the announced size stay unread.
    const auto voulu = static_cast<std::size_t>(std::min<std::int64_t>(t.Manque(), static_cast<std::int64_t>(tampon.size())));
    const std::int64_t lu = voulu == 0 ? 0 : corps(tampon.data(), voulu);
    // The end of the body, a read error and a refusal by Ecrire all leave the loop the same way,
    // and Finir closes the upload in each case.
    if (lu <= 0 || !t.Ecrire(std::string_view(tampon.data(), static_cast<std::size_t>(lu)))) break;
  }
  return t.Finir();
}

Reponse Lister(const Boite& b) { return JSON(200, json::Encoder(b.Fichiers())); }

// "abc/apercu" gives id "abc" with apercu set. Any other text after the first slash is dropped and
// leaves apercu false.
Cible LireCible(std::string_view reste) {
  const auto barre = reste.find('/');
  Cible c{std::string(reste.substr(0, barre)), false};
  if (barre != std::string_view::npos) c.apercu = reste.substr(barre + 1) == "apercu";
  return c;
}

Reponse Apercu(Boite& b, const std::string& id) {
  // Checked first so the client can tell an unknown id from a file that has no preview.
  if (!b.Chemin(id)) return Erreur(404, "introuvable");
  auto jpeg = b.Apercu(id);
  if (!jpeg) return Erreur(404, "apercu");
  return texteSeul(200, {{"Content-Type", "image/jpeg"}}, std::move(*jpeg));
}

std::string LigneDebut(std::string_view id, std::string_view range) { return fmt::format("debut {} {}", id, range); }

std::string LigneFin(std::string_view id, std::chrono::nanoseconds duree) {
  // The duration becomes seconds with three decimals: 1234567890 ns is written "1.235 s".
  return fmt::format("fin {} en {:.3f} s", id, std::chrono::duration<double>(duree).count());
}

}  // namespace tovani::boite::transfert
