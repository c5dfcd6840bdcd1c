// GET /terminal/…: the desktop page's files, built into the host.
#include <array>

#include "hote/interne.h"

namespace tovani::hote {

using detail::Aiguillage;
using detail::ReponseHTTP;
using detail::RequeteHTTP;

namespace {

constexpr std::string_view prefixeWeb = "/terminal/";
constexpr std::string_view pageParDefaut = "index.html";

// Every answer under /terminal/ carries these.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> entetesWeb{{
    {"X-Frame-Options", "DENY"},
    {"X-Content-Type-Options", "nosniff"},
    {"Content-Security-Policy",
     "default-src 'self'; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; connect-src 'self' "
     "ws://127.0.0.1:*"},
    {"Cache-Control", "no-cache"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> typesWeb{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".json", "application/json"},
    {".ico", "image/x-icon"},
}};

// The first suffix that fits wins, and case counts: "logo.PNG" gets the octet-stream fallback.
// Since nosniff goes out with every answer, the browser will not correct a wrong type, so a new
// kind of file needs its row in the table.
std::string_view typeWeb(std::string_view nom) {
  for (const auto& [extension, type] : typesWeb) {
    if (nom.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

ReponseHTTP servirWeb(std::string_view chemin) {
  ReponseHTTP r;
  if (auto f = trouverWeb(chemin)) {
    r.entetes = {{"Content-Type", std::string(typeWeb(f->nom))}};
    r.corps = std::string(f->contenu);
  } else {
    r = ecrireTexte(404, "404 page not found\n");
  }
  // Added last because both branches above replace the header list or the whole answer; the 404
  // carries them too.
  for (const auto& [nom, valeur] : entetesWeb) r.entetes.emplace_back(nom, valeur);
  return r;
}

}  // namespace

std::optional<FichierWeb> trouverWeb(std::string_view chemin) {
  // "/terminal/" alone leaves an empty remainder and so opens index.html.
  if (chemin.empty()) chemin = pageParDefaut;
  for (const auto& f : fichiersWeb()) {
    // Exact match against the built-in names, with no normalising, so a path such as "../x" finds
    // nothing unless a file bears that very name.
    if (f.nom == chemin) return f;
  }
  return std::nullopt;
}

Aiguillage Hote::Impl::routeWeb(const RequeteHTTP& tete) {
  // Built into the host: answered at once, without a worker.
  Aiguillage a;
  // The prefix is cut by length, not checked: the path must already start with it, and substr
  // throws on a shorter one.
  a.immediate = servirWeb(tete.chemin.substr(prefixeWeb.size()));
  return a;
}

}  // namespace tovani::hote
