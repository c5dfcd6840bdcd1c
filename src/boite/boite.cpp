// The box store: its folders, its index of the box folder, deposits,
// deletions, previews, the bookkeeping of uploads and the transfer log.
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "boite/boite.h"
#include "boite/disque.h"
#include "boite/vue.h"
#include "systeme/systeme.h"

namespace tovani::boite {

namespace {

constexpr int candidatsMax = 10000;  // ends the search when the folder cannot answer
constexpr std::size_t octetsID = 10;
// These limits are in bytes: 256 MiB for an image to preview, 1 MiB for the recipients file, 16
// MiB for a cached preview.
constexpr std::uint64_t limiteImage = 256 << 20;
constexpr std::uint64_t limiteDestinataires = 1 << 20;
constexpr std::uint64_t limiteCache = 16 << 20;
constexpr std::string_view extensionPartiel = ".partiel";
constexpr std::array<std::string_view, 4> extensionsApercu{".jpg", ".jpeg", ".png", ".gif"};

std::string minuscules(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The extension from the last "." of the base name, none without one.
std::pair<std::string, std::string> decouper(const std::string& nom) {
  // "a.tar.gz" splits into "a.tar" and ".gz". A name whose only dot comes first, such as
  // ".profil", is all base name, so a numbered copy becomes ".profil 2".
  const auto point = nom.rfind('.');
  if (point == std::string::npos || point == 0) return {nom, ""};
  return {nom.substr(0, point), nom.substr(point)};
}

bool blanc(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

// A single plain component: the received folder's names never come from
// anywhere else, whoever calls.
bool nomSimple(const std::string& nom) {
  return !nom.empty() && nom != "." && nom != ".." && nom.find('/') == std::string::npos &&
         nom.find('\\') == std::string::npos && nom.find('\0') == std::string::npos;
}

// Only the first argument is lowered, so the second must already be in lower case.
bool egalSansCasse(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == y;
         });
}

bool cache(std::string_view nom) {
  return nom.starts_with('.') || egalSansCasse(nom, "desktop.ini") || egalSansCasse(nom, "thumbs.db");
}

// Keeps the first 10 of the 32 bytes of the SHA-256 of "name|seconds", written as 20 hex digits.
std::string identifiant(const std::string& nom, std::int64_t secondes) {
  const std::string texte = fmt::format("{}|{}", nom, secondes);
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(texte.data(), texte.size(), d, &n, EVP_sha256(), nullptr);
  std::string r;
  for (std::size_t i = 0; i < octetsID; ++i) r += fmt::format("{:02x}", d[i]);
  return r;
}

}  // namespace

// The answer is only a proposal, since another writer may take the name before the caller does.
// Callers therefore create or rename without replacing, and ask again when the name was taken.
// With "a.pdf" and "a 2.pdf" present it gives "a 3.pdf"; the last candidate, numbered 10000, is
// returned unchecked.
fs::path libre(const fs::path& dossier, const std::string& nom) {
  fs::path candidat = dossier / nom;
  const auto [radical, extension] = decouper(nom);
  for (int n = 2; n <= candidatsMax && disque::Occupe(candidat); ++n) {
    candidat = dossier / fmt::format("{} {}{}", radical, n, extension);
  }
  return candidat;
}

tovani::Fichier FichierDe(const fs::path& chemin, std::int64_t taille, Horloge::time_point cree,
                          const std::string& pour) {
  tovani::Fichier f;
  f.Nom = chemin.filename().string();
  const auto secondes = std::chrono::floor<std::chrono::seconds>(cree.time_since_epoch()).count();
  f.ID = identifiant(f.Nom, secondes);
  f.Taille = taille;
  const std::string ext = minuscules(decouper(f.Nom).second);
  f.Type = TypeMIME(ext);
  f.Cree = Date(cree);
  f.Expire = Date(cree + dureeVie);
  f.Source = "PC";
  f.Apercu = std::find(extensionsApercu.begin(), extensionsApercu.end(), ext) != extensionsApercu.end();
  // A blank recipient leaves Pour unset; the comparison in Relire relies on this to see such a
  // file as unchanged.
  if (!blanc(pour)) f.Pour = pour;
  return f;
}

Boite::Boite(fs::path dossier, fs::path recus, fs::path apercus, fs::path fichierPour, fs::path journal)
    : Dossier(std::move(dossier)),
      Recus(std::move(recus)),
      apercus_(std::move(apercus)),
      fichierPour_(std::move(fichierPour)),
      journal_(std::move(journal)) {}

Boite::~Boite() { Arreter(); }

std::unique_ptr<Boite> Boite::Nouvelle(const fs::path& racine, const fs::path& donnees) {
  std::unique_ptr<Boite> b(new Boite(racine / nomDossierBoite, racine / nomDossierRecus, donnees / nomApercus,
                                     donnees / nomDestinataires, donnees / nomJournal));
  for (const auto& d : {b->Dossier, b->Recus, b->apercus_}) (void)systeme::CreerDossierPrive(d);
  // A recipients file that cannot be read or decoded leaves the map empty, and the box still
  // opens.
  if (auto texte = disque::Lire(b->fichierPour_, limiteDestinataires)) {
    if (auto pour = json::Decoder<std::map<std::string, std::string>>(*texte)) b->pour_ = std::move(*pour);
  }
  return b;
}

void Boite::Demarrer() {
  // Runs on the caller's thread, so the index is filled before the watching task starts. Files
  // already present are sent as one list and not announced one by one.
  Relire(false);
  taches_.Lancer([this](std::stop_token arret) { veiller(std::move(arret)); });
}

std::optional<Boite::Sommeil> Boite::endormir() {
  std::unique_lock verrou(mu_);
  // Sleeping long is allowed only when the watch works, covers all that the index holds, and no
  // change was counted after the rescan that built it. Otherwise the caller falls back to the
  // fixed period.
  if (!veille_ || veille_->Rompue() || !suffit_ || vu_ != entendu_) return std::nullopt;
  Sommeil s{veille_, veilleMax};
  const auto expire = connus_->expire;
  verrou.unlock();
  if (expire != Horloge::time_point::max()) {
    // Rounded up so as not to wake just before the expiry. A file expiring in 90 s still gives the
    // one minute cap, and one already expired gives 0.
    const auto reste = std::chrono::ceil<std::chrono::nanoseconds>(expire - Maintenant());
    s.delai = std::clamp(reste, std::chrono::nanoseconds(0), s.delai);
  }
  return s;
}

void Boite::veiller(std::stop_token arret) {
  auto derniere = Monotone::now();
  for (;;) {
    if (auto s = endormir()) {
      if (!s->veille->Attendre(arret, s->delai)) return;
      // A burst of changes comes to one rescan.
      const auto reste = derniere + Periode - Monotone::now();
      if (reste > Monotone::duration::zero() && !taches::Dormir(arret, reste)) return;
    } else if (!taches::Dormir(arret, Periode)) {
      return;
    }
    Relire(true);
    derniere = Monotone::now();
  }
}

void Boite::Arreter() { taches_.Arreter(); }

std::vector<tovani::Fichier> Boite::trier(const Index& index) {
  std::vector<tovani::Fichier> l;
  l.reserve(index.parID.size());
  for (const auto& [id, c] : index.parID) l.push_back(c.f);
  // Files created at the same time keep the identifier order of the map, so the list does not
  // shuffle between calls.
  std::stable_sort(l.begin(), l.end(), [](const auto& a, const auto& b) { return a.Cree > b.Cree; });
  return l;
}

std::vector<tovani::Fichier> Boite::Fichiers() const {
  std::shared_ptr<const Index> index;
  {
    std::lock_guard verrou(mu_);
    // Only the pointer is copied under the lock. A published index is never modified, so sorting
    // can go on while a rescan replaces it.
    index = connus_;
  }
  return trier(*index);
}

std::optional<Boite::Trouve> Boite::Chemin(const std::string& id) const {
  std::lock_guard verrou(mu_);
  auto c = connus_->parID.find(id);
  if (c == connus_->parID.end()) return std::nullopt;
  return Trouve{c->second.chemin, c->second.f};
}

std::optional<Boite::Depart> Boite::partir(Horloge::time_point maintenant) {
  Depart d;
  {
    std::lock_guard verrou(mu_);
    // Heard and counted at once: a rescan that hears nothing then knows
    // whether another one is still at work on what that one heard.
    const bool calme = veille_ && veille_->Calme();
    if (!calme) ++entendu_;
    // The expiry test is the same strict comparison Relire deletes by, so a rescan is not skipped
    // while a file is due to go.
    if (calme && suffit_ && vu_ == entendu_ && !(connus_->expire < maintenant)) return std::nullopt;
    // The count is taken before the folder is read. If this rescan starts at 5 and another change
    // is counted meanwhile, it stores 5 against 6, and the index is not taken for up to date.
    d = Depart{veille_, vue_, entendu_};
  }
  if (!d.veille || d.veille->Rompue()) {
    std::shared_ptr<disque::Veille> nouvelle = disque::Veille::Ouvrir(Dossier);
    std::lock_guard verrou(mu_);
    // The watch is opened without the lock, so another thread may have set one in between. That
    // one is then kept and used, and the new one is dropped.
    if (veille_ == d.veille) veille_ = std::move(nouvelle);
    d.veille = veille_;
    d.vu = ++entendu_;  // what happened before the watch was set went unheard
  }
  return d;
}

// Rescans come from the watching task, from deposits and from deletions, and may overlap. Each one
// works on a snapshot, reads the disk without the lock, and publishes a whole new index at the
// end.
void Boite::Relire(bool annoncer) {
  const auto maintenant = Maintenant();
  auto depart = partir(maintenant);
  if (!depart) return;
  const auto& [veille, vue, vu] = *depart;

  // A folder in a state it is sure to be listed by is not listed again: its
  // files are still each described, since writing one leaves the folder as
  // it was.
  const bool sure = vue && Sure(*vue);
  const auto debut = Instant();
  auto releve = disque::Lister(Dossier, sure ? &vue->etat : nullptr, sure ? vue->noms.get() : nullptr);
  const auto fin = Instant();
  auto& entrees = releve.entrees;
  // Hidden and system names go before the names are remembered, so neither the index nor the kept
  // view holds them.
  std::erase_if(entrees, [](const disque::Entree& e) { return cache(e.nom); });
  std::shared_ptr<std::vector<std::string>> noms;
  if (releve.liste && releve.etat && releve.complet) {
    noms = std::make_shared<std::vector<std::string>>();
    noms->reserve(entrees.size());
    for (const auto& e : entrees) noms->push_back(e.nom);
  }
  // Every file described, and heard by the watch on this very folder.
  const bool suffit =
      veille && releve.etat && veille->Surveille(*releve.etat) && releve.complet && releve.entendus;

  std::map<std::string, std::string> pour;
  std::shared_ptr<const Index> ancien;
  {
    std::lock_guard verrou(mu_);
    pour = pour_;
    ancien = connus_;
    if (noms) vue_ = std::make_shared<const Vue>(Retenir(vue_.get(), *releve.etat, debut, fin, std::move(noms)));
  }
  // Call with mu_ held. A rescan that deleted a file, or whose watch was replaced meanwhile, does
  // not count as sufficient, so the next one looks at the folder again.
  const auto retenir = [&](bool supprime) {
    vu_ = vu;
    suffit_ = suffit && !supprime && veille_ == veille;
  };
  // destinataire returns a reference, so the empty answer needs an object that outlives the call.
  static const std::string personne;
  const auto destinataire = [&pour](const std::string& nom) -> const std::string& {
    auto p = pour.find(nom);
    return p == pour.end() ? personne : p->second;
  };
  // The entry of the previous view that this file still is, if any: same
  // name, creation time, size and recipient. A box at rest costs no more.
  const auto inchange = [&](const disque::Entree& e) -> const Connu* {
    auto trouve = ancien->parNom.find(e.nom);
    if (trouve == ancien->parNom.end()) return nullptr;
    const Connu& c = *trouve->second;
    if (c.cree != e.cree || c.f.Taille != e.taille) return nullptr;
    const std::string& p = destinataire(e.nom);
    if (c.f.Pour ? *c.f.Pour != p : !blanc(p)) return nullptr;
    return &c;
  };
  // Names within a folder are unique, so equal counts plus a match for each entry mean the same
  // set of files. One expired file is enough to force the full path, where it is deleted.
  bool pareil = entrees.size() == ancien->parID.size();
  for (std::size_t k = 0; pareil && k < entrees.size(); ++k) {
    pareil = entrees[k].cree + dureeVie >= maintenant && inchange(entrees[k]);
  }
  if (pareil) {
    std::lock_guard verrou(mu_);
    // If another rescan has published meanwhile, its index and its counters stand, and this one
    // leaves them alone.
    if (connus_ == ancien) retenir(false);
    return;
  }

  auto index = std::make_shared<Index>();
  bool supprime = false;
  for (auto& e : entrees) {
    fs::path chemin = Dossier / e.nom;
    if (e.cree + dureeVie < maintenant) {
      disque::Supprimer(chemin);
      supprime = true;  // the next rescan sees whether it went
      continue;
    }
    Connu c;
    // Reusing the old record saves hashing and formatting again for files that did not change.
    if (const Connu* garde = inchange(e)) c = *garde;
    else c = Connu{FichierDe(chemin, e.taille, e.cree, destinataire(e.nom)), std::move(chemin), e.cree};
    // Copied out first, because c is moved from in the emplace call.
    std::string id = c.f.ID;
    auto [place, neuf] = index->parID.emplace(std::move(id), std::move(c));
    // Two names with one identifier: the one the map kept is the one found.
    if (neuf) {
      index->parNom[e.nom] = &place->second;
      index->expire = std::min(index->expire, place->second.cree + dureeVie);
    }
  }

  std::vector<tovani::Fichier> nouveaux, liste;
  bool change = false;
  {
    std::lock_guard verrou(mu_);
    // Compared with the index in place now, not with the one read at the start: a file that an
    // overlapping rescan published is not announced twice. The comparison must come before connus_
    // is replaced, as avant refers into it.
    const auto& avant = connus_->parID;
    change = index->parID.size() != avant.size();
    for (const auto& [id, c] : index->parID) {
      auto a = avant.find(id);
      if (a == avant.end()) {
        nouveaux.push_back(c.f);
        change = true;
      } else if (a->second.f.Taille != c.f.Taille) {
        change = true;
      }
    }
    connus_ = index;
    retenir(supprime);
    if (change) liste = trier(*index);
  }
  // Callbacks run after the lock is released, since mu_ is not recursive and a callback that asks
  // the box for its files would deadlock.
  if (!change || !Annoncer) return;
  if (annoncer) {
    for (const auto& f : nouveaux) {
      Journal(fmt::format("annonce {} {} {}", f.ID, f.Taille, f.Nom));
      Annoncer(MsgFichier(f));
    }
  }
  // The complete list follows the single announcements, and also goes out after a silent rescan
  // that found a change.
  Annoncer(MsgFichiers(liste));
}

Resultat<tovani::Fichier> Boite::Deposer(const fs::path& source, const std::string& pour) {
  bool pasFichier = false;
  auto fd = disque::OuvrirSource(source, pasFichier);
  if (!fd) return std::unexpected(fd.error());
  if (pasFichier) {
    disque::Fermer(*fd);
    return echec(fmt::format("pas un fichier : {}", source.string()));
  }
  const std::string base = source.filename().string();
  fs::path destination;
  Resultat<> copie = echec("pas de nom libre");
  // Another deposit may take the same free name in between: the next one then.
  for (int essai = 0; essai < candidatsMax; ++essai) {
    destination = libre(Dossier, base);
    disque::Copie detail;
    copie = disque::CopierVers(*fd, destination, detail);
    // Only a name taken in between is worth another try; success or any other error ends the loop.
    if (copie || !detail.dejaPris) break;
  }
  disque::Fermer(*fd);
  if (!copie) return std::unexpected(copie.error());

  const std::string nom = destination.filename().string();
  // The recipient is stored after the copy, because only then is the final name known: "a.pdf" may
  // have landed as "a 2.pdf". The map is encoded under the lock and written to disk outside it.
  if (!pour.empty()) {
    std::string texte;
    {
      std::lock_guard verrou(mu_);
      pour_[nom] = pour;
      ++entendu_;  // a change no watch hears
      texte = json::Encoder(pour_);
    }
    (void)systeme::EcrireAtomique(fichierPour_, texte, fs::perms(0600));
  }
  Relire(true);
  std::lock_guard verrou(mu_);
  // Looked up by name, since the identifier also depends on the creation time, which the rescan
  // reads from the folder.
  for (const auto& [id, c] : connus_->parID) {
    if (c.chemin.filename() == nom) return c.f;
  }
  return echec("fichier déposé mais pas retrouvé");
}

// The path must be fetched before the rescan drops the entry. The cached preview is named after
// the identifier, so it goes with the file. True means that the identifier was known.
bool Boite::Supprimer(const std::string& id) {
  auto c = Chemin(id);
  if (!c) return false;
  disque::Supprimer(c->chemin);
  disque::Supprimer(apercus_ / (id + ".jpg"));
  Relire(false);
  return true;
}

void Boite::Journal(std::string_view texte) {
  disque::Ajouter(journal_, fmt::format("{} {}\n", disque::HeureISO(Maintenant()), texte));
}

std::optional<std::string> Boite::Apercu(const std::string& id) {
  const fs::path cache = apercus_ / (id + ".jpg");
  auto c = Chemin(id);
  // The cache is read only for identifiers of the index: an id is 20 hex
  // digits and names nothing else.
  if (!c) return std::nullopt;
  // The size of the source image matters only on a miss: a cached preview is returned without
  // opening the original.
  if (auto lu = disque::Lire(cache, limiteCache)) return *lu;
  if (!c->f.Apercu) return std::nullopt;
  auto octets = disque::Lire(c->chemin, limiteImage);
  if (!octets) return std::nullopt;
  auto jpeg = ApercuDe(*octets);
  if (!jpeg) return std::nullopt;
  (void)systeme::EcrireAtomique(cache, *jpeg, fs::perms(0600));
  // A failed write to the cache is ignored: the caller still gets the preview, and a later call
  // makes it again.
  return *jpeg;
}

// "film.mp4" is held as ".film.mp4.partiel", next to the finished files, so finishing it is a
// rename within one folder.
fs::path Boite::CheminPartiel(const std::string& nom) const {
  return Recus / fmt::format(".{}{}", nom, extensionPartiel);
}

// For an upload of 1000 bytes, a finished file of 1000 gives 1000. A finished file of 800 is
// another file, so the size of the partial one counts, say 300, or 0 without one. A refused name
// also gives 0.
std::int64_t Boite::DejaRecu(const std::string& nom, std::int64_t taille) const {
  if (!nomSimple(nom)) return 0;
  if (auto fini = disque::TailleReguliere(Recus / nom); fini && *fini == taille) return taille;
  return disque::TailleReguliere(CheminPartiel(nom)).value_or(0);
}

Resultat<Partiel> Boite::OuvrirPartiel(const std::string& nom) const {
  if (!nomSimple(nom)) return echec("nom refusé");
  return Partiel::Ouvrir(CheminPartiel(nom));
}

std::optional<fs::path> Boite::Terminer(const std::string& nom) {
  if (!nomSimple(nom)) return std::nullopt;
  const fs::path partiel = CheminPartiel(nom);
  // Only a regular partial file becomes a received file, never a link.
  if (!disque::TailleReguliere(partiel)) return std::nullopt;
  for (int essai = 0; essai < candidatsMax; ++essai) {
    const fs::path final = libre(Recus, nom);
    bool pris = false;
    // The rename refuses to replace, so a name taken since libre was asked sets pris and the next
    // free one is tried. Any other failure gives up at once.
    if (disque::RenommerSansRemplacer(partiel, final, pris)) {
      if (SurRecu) SurRecu(final);
      return final;
    }
    if (!pris) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tovani::boite
