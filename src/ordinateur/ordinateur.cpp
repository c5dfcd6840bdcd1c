// The actions' rules, free of the desktop: replies, desktop entries, the
// builds table, today's history and the screenshot's encoding.
#include "ordinateur/ordinateur.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "boite/boite.h"
#include "installation/installation.h"
#include "systeme/journal.h"
#include "systeme/systeme.h"

namespace tovani::ordinateur {

namespace {

// Works byte by byte. The cast matters because tolower has no defined result for a negative char.
// In the C locale only ASCII letters change: the accented bytes of a UTF-8 name pass through as
// they are.
std::string minuscules(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// The first n code points of s (UTF-8).
std::string couper(std::string_view s, std::size_t n) {
  std::size_t points = 0;
  // Only the first byte of a code point counts; bytes of the form 10xxxxxx continue one. With
  // "été" and n = 2, the third start is met at byte 3, and the first 3 bytes, "ét", are returned.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (points++ == n) return std::string(s.substr(0, i));
  }
  return std::string(s);
}

// Drops the reason for a failure: callers here skip what can't be read, or answer with a text of
// their own.
std::optional<std::string> lire(const fs::path& fichier) {
  auto texte = systeme::LireFichier(fichier);
  if (!texte) return std::nullopt;
  return std::move(*texte);
}

// Matched in this order against the lowercased command line.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> tableBuilds{{
    {"vercel deploy", "Déploiement Vercel"},
    {"vercel --prod", "Déploiement Vercel"},
    {"eas build", "Build EAS"},
    {"eas submit", "Envoi EAS"},
    {"next build", "Build Next.js"},
    {"remotion render", "Rendu Remotion"},
    {"ffmpeg", "ffmpeg"},
    {"flutter build", "Build Flutter"},
    {"msbuild", "Build MSBuild"},
    {"dotnet build", "Build .NET"},
    {"gradlew", "Build Gradle"},
    {"cargo build", "Build Rust"},
    {"go build", "Build Go"},
    {"npm run build", "Build npm"},
    {"pnpm build", "Build pnpm"},
    {"vite build", "Build Vite"},
}};

// Searched for inside the lowercased name, so these must be written in lowercase themselves.
constexpr std::array<std::string_view, 3> nomsExclus{"uninstall", "désinstaller", "readme"};

// One line of a profile's history.jsonl. Timestamp may be in seconds or milliseconds; Historique
// tells them apart by size.
struct LigneHistorique {
  double Timestamp = 0;
  std::string Display, Project;
  static constexpr auto champs() {
    using json::champ, json::oe;
    return std::tuple{champ("timestamp", &LigneHistorique::Timestamp, oe),
                      champ("display", &LigneHistorique::Display, oe),
                      champ("project", &LigneHistorique::Project, oe)};
  }
};

// The last n lines of a file, reading only its end, backwards by blocks.
std::vector<std::string> dernieresLignes(const fs::path& fichier, std::size_t n) {
  constexpr std::streamoff bloc = 64 << 10;
  constexpr std::size_t lectureMax = 16 << 20;  // a file of huge lines gives what fits
  std::ifstream f(fichier, std::ios::binary | std::ios::ate);
  if (!f) return {};
  // Opened at its end, the stream's position is the file's size. Zero or a failed tellg leaves
  // nothing to read.
  std::streamoff debut = f.tellg();
  if (debut <= 0) return {};
  std::string fin;  // the file's end, read so far
  std::size_t sauts = 0;
  // One line break more than n lines hold, unless the file starts first.
  while (debut > 0 && sauts <= n && fin.size() < lectureMax) {
    const std::streamoff taille = std::min(bloc, debut);
    debut -= taille;
    std::string morceau(static_cast<std::size_t>(taille), '\0');
    f.seekg(debut);
    // A path that opens but can't be read, such as a directory, ends here with no lines.
    if (!f.read(morceau.data(), taille)) return {};
    // For 400 lines ending in a line break, the 401st break counted backwards is the one before
    // the first of them, which proves that line whole.
    sauts += static_cast<std::size_t>(std::count(morceau.begin(), morceau.end(), '\n'));
    // Blocks come last to first, so each goes in front to keep the file's order.
    fin.insert(0, morceau);
  }
  std::deque<std::string> lignes;
  std::istringstream texte(fin);
  std::string l;
  bool premiere = debut > 0;  // cut in its middle
  while (std::getline(texte, l)) {
    // When reading stopped before the file's start, the first piece may be half a line and would
    // not decode; it is dropped once. A file read from its start loses nothing.
    if (std::exchange(premiere, false)) continue;
    lignes.push_back(std::move(l));
    // The last block usually brings more lines than asked for; the oldest leave from the front.
    if (lignes.size() > n) lignes.pop_front();
  }
  return {lignes.begin(), lignes.end()};
}

// Local to the TZ of the process. localtime_r fills the caller's own struct, so no static buffer
// is shared between threads.
std::string heureLocale(Horloge::time_point t) {
  const std::time_t s = Horloge::to_time_t(t);
  std::tm tm{};
  localtime_r(&s, &tm);
  return fmt::format("{:02}:{:02}", tm.tm_hour, tm.tm_min);
}

}  // namespace

// None only when the [Desktop Entry] group never appears; a missing key just leaves its field
// empty. When Name, Exec or Type is repeated in the group the last one wins, while Cachee, once
// set, stays set.
std::optional<EntreeBureau> LireEntreeBureau(std::string_view texte) {
  EntreeBureau e;
  bool dans = false, vu = false;
  std::istringstream f{std::string(texte)};
  std::string ligne;
  while (std::getline(f, ligne)) {
    // getline leaves the carriage return of a CRLF file, which would spoil the comparison with the
    // group's header.
    if (!ligne.empty() && ligne.back() == '\r') ligne.pop_back();
    if (ligne.empty() || ligne[0] == '#') continue;
    if (ligne[0] == '[') {
      // Any other header closes the group, so the Name and Exec of a [Desktop Action …] can't
      // replace the application's own.
      dans = ligne == "[Desktop Entry]";
      vu = vu || dans;
      continue;
    }
    if (!dans) continue;
    const auto egal = ligne.find('=');
    if (egal == std::string::npos) continue;
    // Cut at the first equals sign only: "Exec=env A=b app" keeps "env A=b app" as its value.
    std::string cle = ligne.substr(0, egal), valeur = ligne.substr(egal + 1);
    while (!cle.empty() && cle.back() == ' ') cle.pop_back();
    while (!valeur.empty() && valeur.front() == ' ') valeur.erase(0, 1);
    // Keys are compared whole, so a localized "Name[fr]" is ignored. The string-level escapes are
    // undone here, before DecouperExec applies the quoting rules to the result.
    if (cle == "Name") e.Nom = installation::ValeurEntree(valeur);
    else if (cle == "Exec") e.Exec = installation::ValeurEntree(valeur);
    else if (cle == "Type") e.Type = valeur;
    else if ((cle == "NoDisplay" || cle == "Hidden") && valeur == "true") e.Cachee = true;
  }
  if (!vu) return std::nullopt;
  return e;
}

// A single pass over the characters. "app --icon%i x%fy" gives app, --icon and xy: a code vanishes
// without splitting the argument it stands in.
std::optional<std::vector<std::string>> DecouperExec(std::string_view exec) {
  std::vector<std::string> args;
  std::string courant;
  // enCours: an argument has begun. seulCode: nothing but field codes was met in it so far; a
  // quote or a plain character clears it, so "" in quotes stays an empty argument while a lone %f
  // disappears.
  bool enCours = false, guillemets = false, seulCode = true;
  auto finir = [&] {
    // An argument that was only field codes goes away whole.
    if (enCours && !(seulCode && courant.empty())) args.push_back(courant);
    courant.clear();
    enCours = false;
    seulCode = true;
  };
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (guillemets) {
      if (c == '"') {
        guillemets = false;
        seulCode = false;
      } else if (c == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
        courant += exec[++i];
      } else {
        courant += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      finir();
      continue;
    }
    enCours = true;
    if (c == '"') {
      guillemets = true;
      seulCode = false;
    } else if (c == '%' && i + 1 < exec.size()) {
      // Steps over the letter of the code as well, so it never lands in the argument. A percent
      // sign ending the text has no letter and is kept by the branch below.
      if (exec[++i] == '%') {
        courant += '%';
        seulCode = false;
      }
      // Any other field code stands for what the host never passes.
    } else {
      courant += c;
      seulCode = false;
    }
  }
  // A quote left open makes the split unsure, so no command is given rather than a wrong one.
  if (guillemets) return std::nullopt;
  finir();
  if (args.empty()) return std::nullopt;
  return args;
}

std::map<std::string, fs::path> Raccourcis(const std::vector<fs::path>& dossiers) {
  std::map<std::string, fs::path> r;
  for (const auto& dossier : dossiers) {
    // A missing folder sets ec and is passed over; an error during the walk ends it, keeping the
    // files found before.
    std::error_code ec;
    std::vector<fs::path> fichiers;
    for (fs::recursive_directory_iterator it(dossier, fs::directory_options::skip_permission_denied, ec), fin;
         !ec && it != fin; it.increment(ec)) {
      if (minuscules(it->path().extension().string()) == ".desktop") fichiers.push_back(it->path());
    }
    // The walk's order is the file system's: sorted, the first found is the same each time.
    std::sort(fichiers.begin(), fichiers.end());
    for (const auto& f : fichiers) {
      auto texte = lire(f);
      if (!texte) continue;
      auto e = LireEntreeBureau(*texte);
      // An entry without a Type is taken as an application; one of another type, such as Link, is
      // not.
      if (!e || e->Cachee || e->Nom.empty() || (!e->Type.empty() && e->Type != "Application")) continue;
      const std::string bas = minuscules(e->Nom);
      if (std::any_of(nomsExclus.begin(), nomsExclus.end(), [&](auto x) { return bas.find(x) != std::string::npos; })) {
        continue;
      }
      // emplace leaves an existing name alone, which is what makes the earlier folder win. Names
      // differing only in case are separate keys.
      r.emplace(e->Nom, f);
    }
  }
  return r;
}

std::vector<std::string> Apps(const std::vector<fs::path>& dossiers) {
  std::vector<std::string> noms;
  for (const auto& [nom, chemin] : Raccourcis(dossiers)) noms.push_back(nom);
  // The map hands over names in byte order, capitals first: Firefox, alpha, zed. Sorting by
  // lowercase gives alpha, Firefox, zed; stable, it keeps names that differ only in case in a
  // fixed order.
  std::stable_sort(noms.begin(), noms.end(), [](const auto& a, const auto& b) { return minuscules(a) < minuscules(b); });
  return noms;
}

std::optional<std::vector<std::string>> CommandeLancement(const fs::path& entree,
                                                          const std::function<bool(std::string_view)>& present) {
  // gio takes the file's path, gtk-launch its name. Neither way reads the entry here, so none is
  // returned only from the last way, and an empty present leads straight to it.
  if (present && present("gio")) return std::vector<std::string>{"gio", "launch", entree.string()};
  if (present && present("gtk-launch")) return std::vector<std::string>{"gtk-launch", entree.filename().string()};
  auto texte = lire(entree);
  if (!texte) return std::nullopt;
  auto e = LireEntreeBureau(*texte);
  if (!e) return std::nullopt;
  return DecouperExec(e->Exec);
}

bool LienAccepte(std::string_view url) {
  const auto deux = url.find("://");
  if (deux == std::string_view::npos) return false;
  const std::string schema = minuscules(url.substr(0, deux));
  if (schema != "http" && schema != "https") return false;
  const std::string_view reste = url.substr(deux + 3);
  const auto finHote = reste.find_first_of("/?#");
  std::string_view hote = reste.substr(0, finHote);
  // What precedes the last @ of the authority is user information, not the host: "u@h:8080" leaves
  // "h:8080".
  if (const auto at = hote.rfind('@'); at != std::string_view::npos) hote = hote.substr(at + 1);
  if (hote.empty() || hote.front() == ':') return false;
  // A URL has no spaces nor control characters.
  return std::none_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; });
}

std::vector<Processus> LireProcessus(const fs::path& proc, long topsParSeconde, Horloge::time_point maintenant) {
  std::vector<Processus> r;
  // The boot time, in seconds since the epoch.
  std::optional<long long> demarrage;
  // Without a boot time the start times can't be placed, and every process counts as started now.
  if (auto stat = lire(proc / "stat")) {
    std::istringstream f(*stat);
    std::string ligne;
    while (std::getline(f, ligne)) {
      if (ligne.starts_with("btime ")) demarrage = std::atoll(ligne.c_str() + 6);
    }
  }
  std::error_code ec;
  for (fs::directory_iterator it(proc, ec), fin; !ec && it != fin; it.increment(ec)) {
    const std::string nom = it->path().filename().string();
    // Processes are the folders with all-digit names; this passes over "self", which would list
    // one twice.
    if (nom.empty() || !std::all_of(nom.begin(), nom.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    auto brut = lire(it->path() / "cmdline");
    // Kernel threads have an empty command line.
    if (!brut || brut->empty()) continue;
    while (!brut->empty() && brut->back() == '\0') brut->pop_back();
    // The arguments are separated by NUL bytes; as spaces, they let a pattern like "npm run build"
    // match across them.
    std::replace(brut->begin(), brut->end(), '\0', ' ');
    Processus p{*brut, "", maintenant};
    // "pid (comm) state …": the start time is the 22nd field, 20th after the name.
    if (auto stat = lire(it->path() / "stat"); stat && demarrage && topsParSeconde > 0) {
      // The name may itself hold spaces and parentheses, so the fields are counted from the last
      // closing one.
      const auto parenthese = stat->rfind(')');
      if (parenthese != std::string::npos) {
        std::istringstream f(stat->substr(parenthese + 1));
        std::string champ;
        for (int i = 0; i < 20 && f >> champ; ++i) {
          // Index 0 is the state, the 3rd field, so index 19 is the 22nd.
          if (i == 19) {
            const long long tops = std::atoll(champ.c_str());
            // Multiplied before dividing, to keep fractions of a second: 928000 ticks at 100 a
            // second are 9 280 000 ms after boot.
            p.Debut = Horloge::time_point(std::chrono::seconds(*demarrage)) +
                      std::chrono::milliseconds(tops * 1000 / topsParSeconde);
          }
        }
      }
    }
    r.push_back(std::move(p));
  }
  return r;
}

std::string Duree(std::chrono::seconds ecoule) {
  // Whole minutes, rounded down: 59 s is "0 min". A start later than now, as after a clock change,
  // would be negative and is held at 0.
  const auto m = std::max<long long>(0, std::chrono::duration_cast<std::chrono::minutes>(ecoule).count());
  if (m < 60) return fmt::format("{} min", m);
  return fmt::format("{} h {:02}", m / 60, m % 60);
}

std::vector<std::string> Builds(const std::vector<Processus>& processus, Horloge::time_point maintenant) {
  // The set both sorts and merges. Two npm builds begun 12 min ago give one line; at 12 and 13 min
  // they give two.
  std::set<std::string> lignes;
  for (const auto& p : processus) {
    const std::string bas = minuscules(p.Commande);
    for (const auto& [motif, libelle] : tableBuilds) {
      if (bas.find(motif) == std::string::npos) continue;
      lignes.insert(fmt::format("{} · depuis {}", libelle,
                                Duree(std::chrono::duration_cast<std::chrono::seconds>(maintenant - p.Debut))));
      // One label per process: the first pattern found in the table's order.
      break;
    }
  }
  return {lignes.begin(), lignes.end()};
}

Horloge::time_point DebutDuJour(Horloge::time_point maintenant) {
  const std::time_t s = Horloge::to_time_t(maintenant);
  std::tm tm{};
  localtime_r(&s, &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  // Summer time may differ between now and midnight on the day it changes; -1 makes mktime work it
  // out for midnight.
  tm.tm_isdst = -1;
  return Horloge::from_time_t(std::mktime(&tm));
}

std::vector<std::string> Historique(Horloge::time_point debut, const fs::path& maison) {
  struct Trouvee {
    double t;
    std::string s;
  };
  std::vector<Trouvee> toutes;
  std::error_code ec;
  for (fs::directory_iterator it(maison, ec), fin; !ec && it != fin; it.increment(ec)) {
    const std::string nom = it->path().filename().string();
    std::string profil;
    if (nom == ".claude") profil = "mivo";
    else if (nom.starts_with(".claude-") && nom.size() > 8) profil = nom.substr(8);
    else continue;
    for (const auto& brut : dernieresLignes(it->path() / "history.jsonl", lignesLuesHistorique)) {
      auto l = json::Decoder<LigneHistorique>(brut);
      // Broken lines, empty prompts and slash commands are not shown.
      if (!l || l->Display.empty() || l->Display.front() == '/') continue;
      double t = l->Timestamp;
      // Above 1e12 the time can only be in milliseconds: 1 797 818 460 000 becomes 1 797 818 460
      // s. As seconds, such a number would lie tens of thousands of years ahead.
      if (t > 1e12) t /= 1000;
      const auto quand = Horloge::time_point(std::chrono::duration_cast<Horloge::duration>(std::chrono::duration<double>(t)));
      if (quand < debut) continue;
      std::string projet = l->Project;
      // Brings Windows paths to one separator, so the last folder is found alike:
      // "C:\Users\moi\projet" gives "projet". A lone "/" stays as it is.
      std::replace(projet.begin(), projet.end(), '\\', '/');
      while (projet.size() > 1 && projet.back() == '/') projet.pop_back();
      if (const auto barre = projet.rfind('/'); barre != std::string::npos && projet.size() > 1) projet = projet.substr(barre + 1);
      // The time is kept next to the text, which shows minutes only and could not order two
      // prompts of one minute.
      toutes.push_back({t, fmt::format("{} · {} · {} · {}", heureLocale(quand), profil, projet,
                                       couper(l->Display, longueurPrompt))});
    }
  }
  std::stable_sort(toutes.begin(), toutes.end(), [](const auto& a, const auto& b) { return a.t > b.t; });
  std::vector<std::string> r;
  // Cut after sorting, so the limit keeps the newest of all profiles together, not of the first
  // one read.
  for (std::size_t i = 0; i < toutes.size() && i < lignesHistorique; ++i) r.push_back(std::move(toutes[i].s));
  return r;
}

Resultat<std::vector<std::uint8_t>> EncoderCapture(const std::uint8_t* bgrx, int largeur, int hauteur,
                                                   std::size_t pasLigne) {
  // The box filter treats every channel alike: the order waits for the small image.
  boite::Image petite = boite::Reduire(bgrx, largeur, hauteur, pasLigne, coteCapture);
  // Four bytes a pixel: blue 10, green 20, red 200 becomes 200, 20, 10, with the unused fourth
  // byte made opaque.
  for (std::size_t k = 0; k < petite.Pixels.size(); k += 4) {
    std::swap(petite.Pixels[k], petite.Pixels[k + 2]);
    petite.Pixels[k + 3] = 255;
  }
  auto jpeg = boite::EncoderJPEG(petite, qualiteCapture);
  if (!jpeg) return std::unexpected(jpeg.error());
  return std::vector<std::uint8_t>(jpeg->begin(), jpeg->end());
}

// Every path ends in a reply carrying the request's id, empty when there was none. Except for
// Present, the functions of s are called unchecked, and an empty std::function throws: a new
// Systeme must fill those its actions use.
std::vector<MessageHote> Executer(const Systeme& s, const std::optional<std::string>& demande, const std::string& nom,
                                  const std::string& valeur) {
  const std::string d = demande.value_or("");
  if (nom == "apps") return {MsgApps(d, Apps(s.Applications))};
  if (nom == "lancer") {
    const auto raccourcis = Raccourcis(s.Applications);
    // The value only picks an entry, by its exact name, from a fresh look at the folders; the
    // command itself comes from the desktop file.
    const auto trouve = raccourcis.find(valeur);
    if (trouve == raccourcis.end()) return {MsgErreur(std::string(appIntrouvable), d)};
    auto argv = CommandeLancement(trouve->second, s.Present);
    if (!argv) return {MsgErreur("Lancement impossible : entrée illisible", d)};
    if (auto r = s.Lancer(*argv); !r) return {MsgErreur("Lancement impossible : " + r.error().message, d)};
    return {MsgOK(d)};
  }
  if (nom == "lien") {
    // Checked first, so a refused link reaches neither the clipboard nor xdg-open.
    if (!LienAccepte(valeur)) return {MsgErreur(std::string(lienRefuse), d)};
    (void)s.Coller(valeur);
    // The link travels as one argument, with no shell to interpret it. A failed start is logged
    // and the reply stays ok.
    if (auto r = s.Lancer({"xdg-open", valeur}); !r) journal::Log("lien : {}", r.error().message);
    return {MsgOK(d)};
  }
  if (nom == "texte") {
    if (auto r = s.Coller(valeur); !r) journal::Log("presse-papiers : {}", r.error().message);
    return {MsgOK(d)};
  }
  if (nom == "copier") {
    auto texte = s.LirePressePapiers();
    if (!texte) return {MsgErreur("Presse-papiers illisible : " + texte.error().message, d)};
    // The text goes out before the ok that closes the request.
    return {MsgPressePapiers(*texte), MsgOK(d)};
  }
  if (nom == "builds") {
    // One instant serves both calls, so a process without a known start shows exactly "0 min".
    const auto maintenant = s.Maintenant();
    return {MsgListe(d, "builds", Builds(LireProcessus(s.Proc, s.TopsParSeconde, maintenant), maintenant))};
  }
  if (nom == "historique") {
    return {MsgListe(d, "historique", Historique(DebutDuJour(s.Maintenant()), s.Maison))};
  }
  if (nom == "capture") {
    auto jpeg = s.Capture();
    if (!jpeg) return {MsgErreur("Capture impossible : " + jpeg.error().message, d)};
    return {MsgCapture(d, *jpeg)};
  }
  if (nom == "verrouiller") {
    if (auto r = s.Verrouiller(); !r) return {MsgErreur("Verrouillage impossible : " + r.error().message, d)};
    return {MsgOK(d)};
  }
  if (nom == "veille") {
    // The later call gets its own copy of Suspendre, since s is a reference that may be gone by
    // then. The reply has already left, so a failure can only be logged.
    s.PlusTard(std::chrono::duration_cast<std::chrono::milliseconds>(attenteVeille), [suspendre = s.Suspendre] {
      if (auto r = suspendre(); !r) journal::Log("veille impossible : {}", r.error().message);
    });
    return {MsgOK(d)};
  }
  return {MsgErreur("Action inconnue : " + nom, d)};
}

}  // namespace tovani::ordinateur
