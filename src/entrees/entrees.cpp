// The events' rules, free of the desktop, and the queue that feeds it.
#include "entrees/entrees.h"

#include <array>
#include <cmath>
#include <cstdlib>

#include "systeme/journal.h"

namespace tovani::entrees {

namespace {

// Rounds towards zero, so -2.9 gives -2. The clamp comes before the cast because converting a
// double outside int's range is undefined; NaN and infinities become 0.
int tronquer(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::clamp(std::trunc(v), -1e9, 1e9));
}

// 0 means an unknown name, which the caller skips.
std::uint32_t modificateur(std::string_view nom) {
  if (nom == "alt") return touches::Alt;
  if (nom == "cmd" || nom == "ctrl") return touches::Ctrl;
  if (nom == "shift") return touches::Shift;
  return 0;
}

// The last pair fills the sixteenth place. It never matches, since nomTouche returns on an empty
// code before searching.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 16> nomsTouches{{
    {"Return", touches::Retour},     {"Enter", touches::Retour},   {"Tab", touches::Tab},
    {"Space", touches::Espace},      {"Delete", touches::Effacer}, {"Escape", touches::Echap},
    {"ForwardDelete", touches::Suppr}, {"Left", touches::Gauche},  {"Up", touches::Haut},
    {"Right", touches::Droite},      {"Down", touches::Bas},       {"Home", touches::Debut},
    {"End", touches::Fin},           {"PageUp", touches::PageHaut}, {"PageDown", touches::PageBas},
    {"", 0},
}};

std::optional<std::uint32_t> nomTouche(const std::string& code) {
  if (code.empty()) return std::nullopt;
  for (const auto& [nom, k] : nomsTouches) {
    if (nom == code) return k;
  }
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
    const int n = std::atoi(code.c_str() + 1);
    // The round trip through to_string refuses what atoi lets through, such as "F01" or "F1x".
    // "F12" gives F1 + 11, that is 0xffc9.
    if (n >= 1 && n <= 12 && std::to_string(n) == code.substr(1)) return touches::F1 + static_cast<std::uint32_t>(n - 1);
  }
  return std::nullopt;
}

// The code points of UTF-8 text; a stray byte stands for itself.
std::vector<char32_t> points(std::string_view s) {
  std::vector<char32_t> r;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start one.
    // For "é" (C3 A9), n is 2, p starts at 3, and (3 << 6) | 0x29 gives 0xE9.
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t p = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    // A sequence cut off by the end of the text is refused here, before the loop could read past
    // it.
    bool bon = n > 0 && i + static_cast<std::size_t>(n) <= s.size();
    for (int k = 1; bon && k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((d & 0xC0) != 0x80) bon = false;
      p = (p << 6) | (d & 0x3F);
    }
    if (!bon) {
      r.push_back(c);
      // Only one byte is skipped, so a valid character right after the stray byte is still
      // decoded.
      ++i;
      continue;
    }
    if (p == 0) break;  // the text ends at a NUL
    r.push_back(p);
    i += static_cast<std::size_t>(n);
  }
  return r;
}

}  // namespace

// A field of the wrong type rejects the whole event, whereas an unknown "t" decodes and is then
// ignored by Traducteur::Appliquer.
std::optional<Entree> Decoder(std::string_view brut) {
  auto e = json::Decoder<Entree>(brut);
  if (!e) return std::nullopt;
  return *e;
}

void Traducteur::Raccourci(std::uint32_t touche, const std::vector<std::uint32_t>& modificateurs) {
  for (auto m : modificateurs) i_.Touche(m, true);
  i_.Touche(touche, true);
  i_.Touche(touche, false);
  for (auto m = modificateurs.rbegin(); m != modificateurs.rend(); ++m) i_.Touche(*m, false);
}

// Two remainders carry over between events: fractions of a unit, then units short of a click. With
// dy = 0.2 each event adds 0.6: the first sends no unit, the second reaches 1.2, counts one and
// keeps 0.2.
void Traducteur::defiler(const Entree& e) {
  resteH_ += facteurDefilement * (std::isfinite(e.Dx) ? e.Dx : 0);
  const int h = tronquer(resteH_);
  resteH_ -= h;
  resteV_ += facteurDefilement * (std::isfinite(e.Dy) ? e.Dy : 0);
  const int v = tronquer(resteV_);
  resteV_ -= v;
  // The units, as a wheel counts them; whole clicks go out, vertical first.
  unitesV_ += v;
  unitesH_ -= h;  // the horizontal wheel turns the other way
  // Division rounds towards zero, so the remainder keeps its sign: -255 units make -2 clicks and
  // leave -15 for the next event.
  const int crV = unitesV_ / unitesParCran, crH = unitesH_ / unitesParCran;
  unitesV_ -= crV * unitesParCran;
  unitesH_ -= crH * unitesParCran;
  for (int k = 0; k < std::abs(crV); ++k) {
    const int b = crV > 0 ? 4 : 5;
    i_.Bouton(b, true);
    i_.Bouton(b, false);
  }
  for (int k = 0; k < std::abs(crH); ++k) {
    const int b = crH > 0 ? 7 : 6;
    i_.Bouton(b, true);
    i_.Bouton(b, false);
  }
}

void Traducteur::touche(const std::string& code, const std::vector<std::string>& mod) {
  std::vector<std::uint32_t> m;
  for (const auto& n : mod) {
    // An unknown modifier is dropped, but the shortcut still goes out with the others.
    if (auto k = modificateur(n)) m.push_back(k);
  }
  // Named keys come first, then ASCII letters and digits as keys. What remains is typed as a
  // character, which cannot carry modifiers.
  if (auto k = nomTouche(code)) return Raccourci(*k, m);
  if (code.size() == 1) {
    const char c = code[0];
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      // The key, not the character: a and A are the same key.
      return Raccourci(static_cast<std::uint32_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c), m);
    }
  }
  const auto p = points(code);
  // "ab" has two code points and is ignored, as is "é" with Shift held.
  if (p.size() == 1 && m.empty()) i_.Caractere(p[0]);
}

void Traducteur::Appliquer(const Entree& e) {
  if (e.T == "pos") {
    auto r = i_.Ecran();
    if (!r) return;
    i_.Placer(r->Gauche + tronquer(r->Largeur * e.X), r->Haut + tronquer(r->Hauteur * e.Y));
  } else if (e.T == "dep") {
    auto r = i_.Ecran();
    auto p = i_.Position();
    if (!r || !p) return;
    // The sum is made in 64 bits because an int position plus a move of up to 1e9 could overflow.
    // Clamping then keeps the pointer on the last pixel: 100 + 10000 on a 1920-wide screen gives
    // 1919.
    const long long x = static_cast<long long>(p->first) + tronquer(e.Dx);
    const long long y = static_cast<long long>(p->second) + tronquer(e.Dy);
    i_.Placer(static_cast<int>(std::clamp<long long>(x, r->Gauche, r->Gauche + r->Largeur - 1)),
              static_cast<int>(std::clamp<long long>(y, r->Haut, r->Haut + r->Hauteur - 1)));
  } else if (e.T == "bouton") {
    // Any name other than "d" and "m" is the left button, and an absent "bas" means a release.
    i_.Bouton(e.B == "d" ? 3 : e.B == "m" ? 2 : 1, e.Bas);
  } else if (e.T == "defile") {
    if (e.Phase != "fin") defiler(e);
  } else if (e.T == "zoom") {
    if (e.Phase != "fin" || !std::isfinite(e.Echelle) || std::abs(e.Echelle - 1) <= seuilZoom) return;
    Raccourci(e.Echelle > 1 ? touches::PavePlus : touches::PaveMoins, {touches::Ctrl});
  } else if (e.T == "geste") {
    if (e.Nom == "bureau") Raccourci('d', {touches::Super});
    else if (e.Nom == "exposeApp" || e.Nom == "missionControl") Raccourci(touches::Super, {});
    else if (e.Nom == "bureauSuivant") Raccourci(touches::Droite, {touches::Ctrl, touches::Alt});
    else if (e.Nom == "bureauPrecedent") Raccourci(touches::Gauche, {touches::Ctrl, touches::Alt});
  } else if (e.T == "texte") {
    const auto p = points(e.S);
    // The limit counts code points, not bytes: 4000 "é" pass although they take 8000 bytes.
    if (p.size() > limiteTexte) return journal::Log("entrée : texte de {} caractères ignoré", p.size());
    for (char32_t c : p) i_.Caractere(c);
  } else if (e.T == "touche") {
    touche(e.Code, e.Mod);
  }
}

// fil_ is declared last in the class, so the thread starts once the mutex, queue and translator
// exist. Moving it up would let boucle use members not yet built.
Entrees::Entrees(std::unique_ptr<Injecteur> injecteur)
    : injecteur_(std::move(injecteur)), traducteur_(*injecteur_), fil_([this](std::stop_token a) { boucle(a); }) {}

// The join happens when fil_ is destroyed, before the members boucle uses. Events still queued are
// injected first, so destruction can wait for the desktop.
Entrees::~Entrees() {
  fil_.request_stop();
  cv_.notify_all();
}

void Entrees::Appliquer(std::string_view brut) {
  auto e = Decoder(brut);
  if (!e) return;
  const auto recu = Montre::now();
  {
    std::lock_guard verrou(mu_);
    // Moves that pile up become one: the pointer ends where it would have.
    if (!file_.empty()) {
      // Only the newest waiting event can absorb a move; merging further back would carry it
      // across a click. The merged entry keeps the time of its first event. Since this precedes
      // the size check, a full queue still accepts such moves.
      Entree& dernier = file_.back().e;
      if (e->T == "dep" && dernier.T == "dep") {
        dernier.Dx += e->Dx;
        dernier.Dy += e->Dy;
        return;
      }
      if (e->T == "pos" && dernier.T == "pos") {
        // Positions are absolute, so the later one replaces the earlier instead of adding to it.
        dernier = std::move(*e);
        return;
      }
    }
    if (file_.size() >= limiteFile) {
      ++perdus_;
      return;
    }
    file_.push_back({std::move(*e), recu});
  }
  cv_.notify_one();
}

std::size_t Entrees::Perdus() const {
  std::lock_guard verrou(mu_);
  return perdus_;
}

void Entrees::boucle(std::stop_token arret) {
  for (;;) {
    Attente a;
    {
      std::unique_lock verrou(mu_);
      // After a stop request this wait still returns true while events remain, and false only once
      // the queue is empty.
      if (!cv_.wait(verrou, arret, [&] { return !file_.empty(); })) return;
      a = std::move(file_.front());
      file_.pop_front();
    }
    // The lock is released by now, so a slow desktop holds up this thread but not the callers of
    // Entrees::Appliquer.
    traducteur_.Appliquer(a.e);
    injecteur_->Envoyer();
    if (Injecte) Injecte(a.recu);
  }
}

}  // namespace tovani::entrees
