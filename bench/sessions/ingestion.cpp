// How fast a session swallows a program's output, beside the raw pty and
// tmux on the same file, and what one grid of a busy screen costs.
//
//   bench_sessions [--mio N] [--fois N] [--emulateur]
//
// With --emulateur, only the emulator is fed the output, in the reader's
// chunks, with nothing else around it: the run to profile (callgrind cannot
// start the pseudo-terminals). The UTF-8 cut and check it starts with is then
// also timed alone, on that output, on plain ASCII and on arbitrary bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "console/console.h"
#include "sessions/emulateur.h"
#include "sessions/sessions.h"

namespace {

using namespace tovani;
using Horloge = std::chrono::steady_clock;

// Generates synthetic terminal output, writes it to a temporary file and times the same cat of it
// through three paths, keeping the shortest run of each. It then fills one emulator with a
// coloured screen and times reading it as a grid, as text and as JSON. The emulator-only mode
// works from memory and returns before any file or process is made. Every random choice comes from
// a generator with a fixed start, so the paths and the runs of one build are compared on equal
// content.
struct Alea {
  // The start must not be zero: shifts and exclusive ors would then give zero for ever.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  // Returns a value from 0 to n - 1; n must not be zero.
  std::uint32_t operator()(std::uint32_t n) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return static_cast<std::uint32_t>(x % n);
  }
};

// Output like a busy coding agent's: colours of the three kinds, accents,
// wide characters and emoji, box drawing, cursor moves and redrawn lines.
std::string genererSortie(std::size_t taille) {
  // Words are drawn with a(20), so the length of this table and those draws must change together.
  static const char* mots[] = {"fonction", "résultat", "données", "Über", "naïve", "café", "λ",
                               "→", "✓", "日本語", "テスト", "const", "return", "std::vector<int>",
                               "😀", "ok", "build", "erreur", "cœur", "─┼─"};
  Alea a;
  std::string s;
  // The last line may run past taille; the margin spares a reallocation for it.
  s.reserve(taille + 512);
  char t[128];
  while (s.size() < taille) {
    // One draw chooses the kind of line: 10 % frame tops, 10 % lines with a right-hand border, 5 %
    // progress bars, 5 % redrawn lines and 70 % plain words.
    auto r = a(100);
    if (r < 10) {
      std::snprintf(t, sizeof t, "\x1b[38;5;%um┌", 16 + a(240));
      s += t;
      for (auto n = 20 + a(100); n > 0; --n) s += "─";
      s += "┐\x1b[0m";
    } else if (r < 20) {
      std::snprintf(t, sizeof t, "\x1b[38;2;%u;%u;%um│\x1b[0m ", a(256), a(256), a(256));
      s += t;
      for (int i = 0; i < 6; ++i) (s += mots[a(20)]) += ' ';
      std::snprintf(t, sizeof t, "\x1b[%uG\x1b[48;2;%u;%u;%um│\x1b[0m", 60 + a(60), a(256), a(256), a(256));
      s += t;
    } else if (r < 25) {
      // p is at most 39, so at least one light cell remains; p = 10 gives 10 full cells and 30
      // light ones.
      auto p = a(40);
      std::snprintf(t, sizeof t, "\r\x1b[K\x1b[1;32m%3u%%\x1b[0m [", a(100));
      s += t;
      for (unsigned i = 0; i < 40; ++i) s += i < p ? "█" : "░";
      s += "]";
    } else if (r < 30) {
      // Climbs one row and erases it first, so this line takes the place of the one before.
      s += "\x1b[A\x1b[2K\x1b[33m⠋\x1b[0m travail… \x1b[3m";
      (s += mots[a(20)]) += "\x1b[23m";
    } else {
      for (auto n = 3 + a(12); n > 0; --n) {
        // A second draw styles each word: 20 % basic colour, 10 % palette colour, 5 % bold, the
        // rest plain. The endings differ on purpose in scope: 39 resets the foreground, 22 the
        // bold, 0 everything.
        auto c = a(100);
        const char* m = mots[a(20)];
        if (c < 20) std::snprintf(t, sizeof t, "\x1b[%um%s\x1b[39m ", 31 + a(7), m);
        else if (c < 30) std::snprintf(t, sizeof t, "\x1b[38;5;%um%s\x1b[0m ", a(256), m);
        else if (c < 35) std::snprintf(t, sizeof t, "\x1b[1m%s\x1b[22m ", m);
        else std::snprintf(t, sizeof t, "%s ", m);
        s += t;
      }
    }
    s += '\n';
  }
  return s;
}

// What one read of a pseudo-terminal gives a busy program's reader.
constexpr std::size_t morceauPty = 4096;

double secondes(Horloge::duration d) { return std::chrono::duration<double>(d).count(); }

// Mo/s of the UTF-8 cut and check alone, in the reader's chunks.
double decoupeSeule(const std::string& sortie) {
  // One object serves the whole run, because a chunk boundary can fall inside a multi-byte
  // character.
  sessions::detail::Decoupe d;
  std::size_t passes = 0;
  const auto debut = Horloge::now();
  for (std::size_t i = 0; i < sortie.size(); i += morceauPty) {
    d.Couper(std::string_view(sortie).substr(i, morceauPty), [&](std::string_view p) { passes += p.size(); });
  }
  const double s = secondes(Horloge::now() - debut);
  // Using the sum keeps the callback's work from being optimised away. An empty input, as with
  // --mio 0, aborts here.
  if (passes == 0) std::abort();
  return sortie.size() / 1e6 / s;
}

double ptyBrut(const std::string& fichier) {
  // The clock starts before the launch, so the start of cat is part of the time, as it is in
  // session.
  auto debut = Horloge::now();
  auto c = console::Lancer({{"cat", fichier}, {}, {}, 160, 48});
  if (!c) {
    std::fprintf(stderr, "cat : %s\n", c.error().message.c_str());
    std::exit(1);
  }
  std::vector<char> tampon(32768);
  std::size_t total = 0;
  while (auto n = (*c)->Read(tampon)) total += *n;
  // Stopped before Fermer, so closing the terminal is not counted.
  auto fin = Horloge::now();
  (void)(*c)->Fermer();
  return secondes(fin - debut);
}

double session(const std::string& fichier) {
  sessions::Gestion g;
  std::promise<void> finie;
  // Set before Ouvrir, so that even a very short program cannot end unnoticed. A promise takes a
  // single value: a second call would throw.
  g.SurFin = [&](const std::string&) { finie.set_value(); };
  auto debut = Horloge::now();
  if (auto r = g.Ouvrir("bench", {"cat", fichier}, "", {}, 160, 48); !r) {
    std::fprintf(stderr, "session : %s\n", r.error().message.c_str());
    std::exit(1);
  }
  finie.get_future().wait();  // the reader met the end of the output
  return secondes(Horloge::now() - debut);
}

// tmux, detached, one 160 × 48 pane; timed from the go to the pane's signal.
double tmux(const std::string& dossier, const std::string& fichier) {
  // A negative result means no measurement: tmux is absent, its session did not start or the wait
  // failed.
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) return -1;
  // The process number gives this run a tmux server of its own, apart from the user's, and the
  // empty configuration keeps personal settings out.
  std::string prise = "tovani-bench-" + std::to_string(::getpid());
  // From the second run on, the pipe already exists; mkfifo then fails, its result is ignored and
  // the same pipe serves again.
  std::string fifo = dossier + "/go";
  ::mkfifo(fifo.c_str(), 0600);
  std::string tm = "tmux -L " + prise + " -f /dev/null ";
  // The shell blocks on the pipe before cat, then signals the channel that the wait below listens
  // to.
  std::string pane = "read _ < " + fifo + "; cat " + fichier + "; " + tm + "wait-for -S fini 2>/dev/null";
  if (std::system((tm + "new-session -d -x 160 -y 48 \"" + pane + "\"").c_str()) != 0) return -1;
  // Opening for writing blocks until the pane's shell opens the other end, which keeps the start
  // of tmux and the shell out of the time.
  int fd = ::open(fifo.c_str(), O_WRONLY);  // once the pane is ready
  auto debut = Horloge::now();
  (void)!::write(fd, "\n", 1);
  ::close(fd);
  int r = std::system((tm + "wait-for fini").c_str());
  // Read before the server is killed. The kill itself is needed because the next run reuses the
  // same socket name.
  auto fin = Horloge::now();
  (void)!std::system((tm + "kill-server 2>/dev/null").c_str());
  return r == 0 ? secondes(fin - debut) : -1;
}

// A 160 × 48 screen where every few cells change colour or style.
std::string ecranColore() {
  Alea a;
  std::string s = "\x1b[H";
  const char* glyphes[] = {"a", "é", "─", "│", "█", "x", " ", "λ"};
  for (int y = 0; y < 48; ++y) {
    // Rows are numbered from 1. Placing the cursor for each row avoids relying on the wrap after a
    // full one.
    s += "\x1b[" + std::to_string(y + 1) + ";1H";
    // 20 groups of 8 single-width glyphs fill the 160 columns exactly.
    for (int x = 0; x < 160; x += 8) {
      char t[64];
      switch (a(4)) {
        // Each style begins with 0, which clears the attributes of the group before.
        case 0: std::snprintf(t, sizeof t, "\x1b[0;38;5;%um", a(256)); break;
        case 1: std::snprintf(t, sizeof t, "\x1b[0;48;2;%u;%u;%um", a(256), a(256), a(256)); break;
        case 2: std::snprintf(t, sizeof t, "\x1b[0;1;3;%um", 31 + a(7)); break;
        default: std::snprintf(t, sizeof t, "\x1b[0;4;38;2;%u;%u;%um", a(256), a(256), a(256));
      }
      s += t;
      for (int i = 0; i < 8; ++i) s += glyphes[a(8)];
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mio = 64;
  int fois = 1;
  bool emulateurSeul = false;
  for (int i = 1; i < argc; ++i) {
    std::string o = argv[i];
    if (o == "--emulateur") emulateurSeul = true;
    // --emulateur needs no value and is tested before this; an option left without its value keeps
    // its default.
    if (i + 1 >= argc) continue;
    if (o == "--mio") mio = std::strtoul(argv[i + 1], nullptr, 10);
    if (o == "--fois") fois = std::atoi(argv[i + 1]);
  }
  if (emulateurSeul) {
    // mio counts units of 2^20 bytes while the rates use 10^6: 64 gives at least 67.1 Mo.
    const std::string sortie = genererSortie(mio << 20);
    sessions::detail::Emulateur e(160, 48);
    const auto debut = Horloge::now();
    for (std::size_t i = 0; i < sortie.size(); i += morceauPty) {
      e.Recevoir(std::string_view(sortie).substr(i, morceauPty));
    }
    const double s = secondes(Horloge::now() - debut);
    std::printf("émulateur seul : %.1f Mo en %.2f s, %.1f Mo/s\n", sortie.size() / 1e6, s, sortie.size() / 1e6 / s);
    std::string ascii(sortie.size(), 'x'), octets(sortie.size(), ' ');
    // Gives lines of 80 bytes, 79 letters and the newline.
    for (std::size_t i = 79; i < ascii.size(); i += 80) ascii[i] = '\n';
    Alea a;
    for (auto& c : octets) c = static_cast<char>(a(256));
    std::printf("découpe UTF-8 seule : %.0f Mo/s sur cette sortie, %.0f Mo/s en ASCII, %.0f Mo/s sur des octets quelconques\n",
                decoupeSeule(sortie), decoupeSeule(ascii), decoupeSeule(octets));
    return 0;
  }
  // A writable array, since mkdtemp puts the final name in place of the X's.
  char modele[] = "/tmp/tovani-bench-XXXXXX";
  if (!::mkdtemp(modele)) return 1;
  std::string dossier = modele, fichier = dossier + "/sortie.txt";
  {
    // The block frees this text before the measurements begin.
    std::string sortie = genererSortie(mio << 20);
    // The temporary stream closes at the end of the statement, so file_size below sees the whole
    // file.
    std::ofstream(fichier, std::ios::binary).write(sortie.data(), static_cast<std::streamsize>(sortie.size()));
  }
  const double mo = static_cast<double>(std::filesystem::file_size(fichier)) / 1e6;
  std::printf("fichier : %.1f Mo de sortie de terminal (couleurs 16/256/24 bits, UTF-8, cadres, déplacements)\n", mo);

  auto meilleur = [&](auto&& f) {
    // The minimum is kept because other load on the machine can only lengthen a run. One negative
    // result from tmux therefore wins over its valid times.
    double m = 1e30;
    for (int i = 0; i < fois; ++i) m = std::min(m, f());
    return m;
  };
  double brut = meilleur([&] { return ptyBrut(fichier); });
  double ses = meilleur([&] { return session(fichier); });
  double tm = meilleur([&] { return tmux(dossier, fichier); });
  std::printf("pty brut (cat → lecture)          : %8.1f Mo/s  (%.2f s)\n", mo / brut, brut);
  std::printf("session (cat → lecteur → libvterm) : %8.1f Mo/s  (%.2f s)\n", mo / ses, ses);
  if (tm > 0) {
    std::printf("tmux, volet 160 × 48               : %8.1f Mo/s  (%.2f s)\n", mo / tm, tm);
    // Above 1 the session is faster: 1.2 s for tmux against 0.8 s gives 1.50.
    std::printf("session / tmux                     : %8.2f ×\n", tm / ses);
  } else {
    std::printf("tmux : absent\n");
  }

  sessions::detail::Emulateur e(160, 48);
  e.Recevoir(ecranColore());
  const int tours = 2000;
  std::size_t taille = 0, morceaux = 0;
  // Counted outside the timed loops, only to show how fragmented the screen is.
  for (const auto& r : e.ConstruireGrille().Rangs) morceaux += r.size();
  auto debut = Horloge::now();
  // The sizes are summed and printed at the end, so the results of the three loops stay in use.
  for (int i = 0; i < tours; ++i) taille += sessions::JSON(e.ConstruireGrille()).size();
  // Mean in microseconds: 1 s for the 2000 turns gives 500.
  double grille = secondes(Horloge::now() - debut) / tours * 1e6;
  debut = Horloge::now();
  for (int i = 0; i < tours; ++i) taille += e.LireEcran().size();
  double texte = secondes(Horloge::now() - debut) / tours * 1e6;
  debut = Horloge::now();
  // Nothing is fed to the emulator between turns, so the screen read here is the same each time.
  for (int i = 0; i < tours; ++i) taille += sessions::JSON(e.LireGrille()).size();
  double cache = secondes(Horloge::now() - debut) / tours * 1e6;
  std::printf("grille 160 × 48 colorée (%zu morceaux) lue + JSON : %7.1f µs\n", morceaux, grille);
  std::printf("  dont JSON seul (grille en cache)             : %7.1f µs\n", cache);
  std::printf("écran en texte, lu                              : %7.1f µs\n", texte);
  std::printf("(%zu octets produits)\n", taille);
  // Takes the generated file and the tmux pipe with it.
  std::filesystem::remove_all(dossier);
}
