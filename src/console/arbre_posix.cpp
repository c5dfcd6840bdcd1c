#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console/arbre.h"

namespace tovani::console::detail {

namespace {

// Rounds of "find and stop": each round stops the processes found so far, so
// that they can neither fork nor exit and hand their children to init.
constexpr int toursMax = 16;

struct Processus {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t groupe = 0;
  pid_t session = 0;
  dev_t tty = 0;
  unsigned long long debut = 0;  // start time, tells a recycled pid apart
};

std::optional<Processus> lireStat(pid_t pid) {
  char chemin[32];
  auto [fin, ec] = std::to_chars(chemin, chemin + 20, pid);
  (void)ec;
  std::string nom = "/proc/" + std::string(chemin, fin) + "/stat";
  int fd = ::open(nom.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char tampon[1024];
  ssize_t n = ::read(fd, tampon, sizeof tampon - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  std::string_view texte(tampon, static_cast<std::size_t>(n));
  // The command name may hold spaces and parentheses: fields follow the last ')'.
  auto paren = texte.rfind(')');
  if (paren == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> champs;
  std::size_t i = paren + 1;
  while (i < texte.size() && champs.size() < 20) {
    while (i < texte.size() && texte[i] == ' ') ++i;
    std::size_t j = texte.find(' ', i);
    if (j == std::string_view::npos) j = texte.size();
    if (j > i) champs.push_back(texte.substr(i, j - i));
    i = j;
  }
  if (champs.size() < 20) return std::nullopt;
  auto nombre = [](std::string_view s, auto& v) {
    std::from_chars(s.data(), s.data() + s.size(), v);
  };
  Processus p;
  p.pid = pid;
  long long tty = 0;
  nombre(champs[1], p.parent);
  nombre(champs[2], p.groupe);
  nombre(champs[3], p.session);
  nombre(champs[4], tty);
  nombre(champs[19], p.debut);
  p.tty = static_cast<dev_t>(tty);
  return p;
}

std::vector<Processus> tousLesProcessus() {
  std::vector<Processus> liste;
  DIR* d = ::opendir("/proc");
  if (!d) return liste;
  while (dirent* e = ::readdir(d)) {
    pid_t pid = 0;
    auto fin = e->d_name + std::char_traits<char>::length(e->d_name);
    auto [p, ec] = std::from_chars(e->d_name, fin, pid);
    if (ec != std::errc() || p != fin || pid <= 0) continue;
    if (auto s = lireStat(pid)) liste.push_back(*s);
  }
  ::closedir(d);
  return liste;
}

int ouvrirPid(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int signaler(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

}  // namespace

void TuerArbre(pid_t racine, dev_t tty) {
  const pid_t moi = ::getpid();
  std::map<pid_t, int> arretes;  // pid → pidfd of a process we stopped
  for (int tour = 0; tour < toursMax; ++tour) {
    auto liste = tousLesProcessus();
    std::multimap<pid_t, const Processus*> enfants;
    for (const auto& p : liste) enfants.emplace(p.parent, &p);

    std::set<pid_t> vus;
    std::vector<const Processus*> pile;
    for (const auto& p : liste) {
      bool membre = p.pid == racine || p.groupe == racine || p.session == racine ||
                    (tty != 0 && p.tty == tty);
      if (membre) pile.push_back(&p);
    }
    std::vector<const Processus*> trouves;
    while (!pile.empty()) {
      const Processus* p = pile.back();
      pile.pop_back();
      if (p->pid == moi || !vus.insert(p->pid).second) continue;
      trouves.push_back(p);
      auto [a, b] = enfants.equal_range(p->pid);
      for (auto it = a; it != b; ++it) pile.push_back(it->second);
    }

    bool nouveau = false;
    for (const Processus* p : trouves) {
      if (arretes.contains(p->pid)) continue;
      int fd = ouvrirPid(p->pid);
      if (fd < 0) continue;
      // The pidfd now pins one process: make sure it is the one we listed.
      auto encore = lireStat(p->pid);
      if (!encore || encore->debut != p->debut) {
        ::close(fd);
        continue;
      }
      signaler(fd, SIGSTOP);
      arretes.emplace(p->pid, fd);
      nouveau = true;
    }
    if (!nouveau) break;
  }
  for (auto& [pid, fd] : arretes) {
    signaler(fd, SIGKILL);
    ::close(fd);
  }
  // The group number is the root's pid, still ours while unreaped.
  ::kill(-racine, SIGKILL);
}

}  // namespace tovani::console::detail
