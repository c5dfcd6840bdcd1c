/*
 * Provides the POSIX side of the test helpers: a one-thread HTTP server on the loopback address,
 * and a runner that starts the built tool and collects what it prints. The server's constructor
 * opens the listening socket before its thread starts, so the port is known and connections can
 * queue as soon as the object exists. The thread fills the request list under a mutex and tests
 * read a copy of it. The runner drives the tool's three pipes from one poll loop until both
 * outputs close or the time bound passes.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "essai.h"

namespace tovani::outil::essai {

namespace {

using namespace std::chrono_literals;
constexpr auto pas = 20ms;
constexpr auto attenteLecture = 10s;

// Port 0, left by the zeroed address, lets the kernel pick a free port, and getsockname reads back
// which one. The caller owns the returned socket.
int ecouter(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    std::abort();
  }
  *port = ntohs(a.sin_port);
  return fd;
}

std::string minuscules(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string raisonDe(int statut) {
  switch (statut) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 422: return "Unprocessable Entity";
    default: return "Autre";
  }
}

}  // namespace

FauxHote::FauxHote(Reglage r) : reglage_(std::move(r)) {
  ecoute_ = ecouter(&port_);
  fil_ = std::thread([this] { servir(); });
}

// The thread is joined before the descriptors are closed, since until it ends it still polls
// ecoute_ and may add to gardees_. A request being read can hold this up for as long as
// attenteLecture.
FauxHote::~FauxHote() {
  fin_ = true;
  fil_.join();
  for (int fd : gardees_) ::close(fd);
  ::close(ecoute_);
}

std::vector<Recue> FauxHote::Requetes() const {
  std::lock_guard v(mu_);
  return recues_;
}

void FauxHote::servir() {
  while (!fin_) {
    pollfd p{ecoute_, POLLIN, 0};
    // The short wait lets the loop notice fin_ while no client connects.
    if (::poll(&p, 1, static_cast<int>(pas.count())) <= 0) continue;
    int fd = ::accept4(ecoute_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) traiter(fd);
  }
}

// Reads one request (head, then Content-Length bytes) and answers it.
void FauxHote::traiter(int fd) {
  std::string lu;
  std::size_t finEntete = std::string::npos, longueur = 0;
  Recue recue;
  const auto limite = std::chrono::steady_clock::now() + attenteLecture;
  std::array<char, 65536> tampon;
  while (std::chrono::steady_clock::now() < limite) {
    // The request is whole once the head, its 4-byte end mark and the body are in: with the mark
    // at 120 and a length of 30, that takes 154 bytes.
    if (finEntete != std::string::npos && lu.size() >= finEntete + 4 + longueur) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(pas.count())) <= 0) continue;
    ssize_t n = ::read(fd, tampon.data(), tampon.size());
    if (n <= 0) break;
    lu.append(tampon.data(), static_cast<std::size_t>(n));
    if (finEntete == std::string::npos && (finEntete = lu.find("\r\n\r\n")) != std::string::npos) {
      std::size_t debut = lu.find("\r\n");
      const std::string premiere = lu.substr(0, debut);
      // In "POST /local HTTP/1.1" the spaces are at 4 and 11, so the path is the 6 characters from
      // 5.
      const auto e1 = premiere.find(' '), e2 = premiere.find(' ', e1 + 1);
      recue.methode = premiere.substr(0, e1);
      recue.chemin = premiere.substr(e1 + 1, e2 - e1 - 1);
      // debut stands on the line break before a header; the last header ends at finEntete, which
      // stops the loop.
      while (debut < finEntete) {
        const std::size_t fin = lu.find("\r\n", debut + 2);
        const std::string ligne = lu.substr(debut + 2, fin - debut - 2);
        if (auto dp = ligne.find(':'); dp != std::string::npos) {
          std::string valeur = ligne.substr(dp + 1);
          // A value made only of spaces gives npos here, which erases it whole.
          valeur.erase(0, valeur.find_first_not_of(' '));
          recue.entetes[minuscules(ligne.substr(0, dp))] = valeur;
        }
        debut = fin;
      }
      if (auto l = recue.entetes.find("content-length"); l != recue.entetes.end()) longueur = std::stoul(l->second);
    }
  }
  if (finEntete != std::string::npos) recue.corps = lu.substr(finEntete + 4, longueur);
  {
    // The request is recorded before the answer goes out, so a test whose tool got its answer
    // finds it in Requetes(). A connection that ends before its head is complete is recorded too,
    // with empty fields.
    std::lock_guard v(mu_);
    recues_.push_back(recue);
    if (reglage_.muet) {
      gardees_.push_back(fd);
      return;
    }
  }
  std::string reponse = "HTTP/1.1 " + std::to_string(reglage_.statut) + " " + raisonDe(reglage_.statut) + "\r\n";
  reponse += "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: ";
  reponse += std::to_string(reglage_.reponse.size());
  reponse += "\r\n\r\n";
  reponse += reglage_.reponse;
  // send may take only part of a large answer, hence the loop; MSG_NOSIGNAL turns a client that
  // left into an error instead of a signal.
  for (std::size_t ecrit = 0; ecrit < reponse.size();) {
    ssize_t n = ::send(fd, reponse.data() + ecrit, reponse.size() - ecrit, MSG_NOSIGNAL);
    if (n <= 0) break;
    ecrit += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

int PortLibre() {
  int port = 0;
  ::close(ecouter(&port));
  return port;
}

Sortie Lancer(const Execution& e) {
  // A tool that stops reading its input must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  // Close-on-exec keeps the parent's ends out of the tool: a copy of entree[1] there would hide
  // the end of its own input. dup2 clears the flag on the three standard descriptors.
  int entree[2], sortie[2], erreur[2];
  if (::pipe2(entree, O_CLOEXEC) || ::pipe2(sortie, O_CLOEXEC) || ::pipe2(erreur, O_CLOEXEC)) std::abort();
  std::vector<std::string> mots{TOVANI_OUTIL};
  mots.insert(mots.end(), e.arguments.begin(), e.arguments.end());
  std::vector<std::string> env;
  for (const auto& [k, v] : e.environnement) env.push_back(k + "=" + v);
  // These pointers lead into the strings of mots and env, which must not change before execve.
  std::vector<char*> argv, envp;
  for (auto& m : mots) argv.push_back(m.data());
  for (auto& m : env) envp.push_back(m.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  const auto debut = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(entree[0], STDIN_FILENO);
    ::dup2(sortie[1], STDOUT_FILENO);
    ::dup2(erreur[1], STDERR_FILENO);
    // _exit leaves the exit handlers and unwritten buffers copied by fork alone; 126 means the
    // folder could not be entered, 127 that the tool could not be started.
    if (!e.dossier.empty() && ::chdir(e.dossier.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(entree[0]);
  ::close(sortie[1]);
  ::close(erreur[1]);

  Sortie s;
  std::size_t ecrit = 0;
  int fdEntree = entree[1];
  if (e.entree.empty()) {
    ::close(fdEntree);
    fdEntree = -1;
  }
  int ouverts[2] = {sortie[0], erreur[0]};
  std::string* cibles[2] = {&s.sortie, &s.erreur};
  const auto limite = debut + e.borne;
  bool tue = false;
  while (ouverts[0] >= 0 || ouverts[1] >= 0) {
    if (std::chrono::steady_clock::now() > limite) {
      ::kill(pid, SIGKILL);
      tue = true;
      break;
    }
    std::vector<pollfd> p;
    // poll skips negative descriptors, so closed ones stay in place and the indexes 0, 1 and 2
    // keep their meaning.
    for (int fd : ouverts) p.push_back({fd, POLLIN, 0});
    p.push_back({fdEntree, POLLOUT, 0});
    if (::poll(p.data(), p.size(), static_cast<int>(pas.count())) <= 0) continue;
    std::array<char, 65536> tampon;
    for (int i = 0; i < 2; ++i) {
      // A hang-up counts as an event too: the remaining bytes are read first, then a read of 0
      // closes this side.
      if (ouverts[i] < 0 || !p[i].revents) continue;
      ssize_t n = ::read(ouverts[i], tampon.data(), tampon.size());
      if (n > 0) {
        cibles[i]->append(tampon.data(), static_cast<std::size_t>(n));
      } else {
        ::close(ouverts[i]);
        ouverts[i] = -1;
      }
    }
    if (fdEntree >= 0 && p[2].revents) {
      ssize_t n = ::write(fdEntree, e.entree.data() + ecrit, e.entree.size() - ecrit);
      if (n > 0) ecrit += static_cast<std::size_t>(n);
      // A tool that stopped reading makes write fail, and the rest of the input is dropped.
      if (n <= 0 || ecrit == e.entree.size()) {
        ::close(fdEntree);
        fdEntree = -1;
      }
    }
  }
  for (int fd : ouverts) if (fd >= 0) ::close(fd);
  if (fdEntree >= 0) ::close(fdEntree);
  int etat = 0;
  ::waitpid(pid, &etat, 0);
  s.duree = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - debut);
  s.fini = !tue;
  // A tool ended by a signal, the bound's SIGKILL included, gives -1.
  s.code = WIFEXITED(etat) ? WEXITSTATUS(etat) : -1;
  return s;
}

Dossier::Dossier() {
  std::string modele = (fs::temp_directory_path() / "tovani-essai-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters in place.
  if (!::mkdtemp(modele.data())) std::abort();
  chemin_ = modele;
}

Dossier::~Dossier() {
  std::error_code ec;
  fs::remove_all(chemin_, ec);
}

}  // namespace tovani::outil::essai
