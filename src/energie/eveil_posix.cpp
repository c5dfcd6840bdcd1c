// Keeping the PC awake, putting it to sleep and powering it off: logind for
// the system, the X display for the screens.
#include <unistd.h>

#include <mutex>

#include "energie/interne.h"
#include "systeme/journal.h"
#include "systeme/systeme.h"

namespace tovani::energie {

namespace {

// Held by the keep-awake worker: logind's inhibitor and, with a display,
// the screen saver suspended (X lifts it when the connection closes).
class Veilleur {
 public:
  explicit Veilleur(Systeme s) : s_(std::move(s)) {}
  ~Veilleur() { vouloir(false); }

  void vouloir(bool voulu) {
    std::lock_guard verrou(mu_);
    if (voulu) tenir();
    else lacher();
  }

 private:
  void tenir() {
    if (fd_ < 0) {
      if (auto fd = detail::Inhiber(s_)) {
        fd_ = *fd;
      } else if (!signale_) {
        // Without logind (a container, a bare session) the host runs on.
        signale_ = true;
        journal::Log("énergie : le PC ne peut pas être gardé éveillé : {}", fd.error().message);
      }
    }
    if (!ecran_) {
      ecran_ = std::make_unique<detail::Ecran>(s_);
      ecran_->EconomiseurSuspendu(true);
    }
  }

  void lacher() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (ecran_) ecran_->EconomiseurSuspendu(false);
    ecran_.reset();
  }

  std::mutex mu_;
  Systeme s_;
  int fd_ = -1;
  std::unique_ptr<detail::Ecran> ecran_;
  bool signale_ = false;
};

}  // namespace

std::function<void(bool)> Eveil(const Systeme& s) {
  auto v = std::make_shared<Veilleur>(s);
  return [v](bool voulu) { v->vouloir(voulu); };
}

void MettreEnVeille(const Systeme& s) {
  detail::Ecran(s).Eteindre();
  if (auto r = detail::Suspendre(s); !r) journal::Log("énergie : mise en veille impossible : {}", r.error().message);
}

Resultat<> Eteindre(const Systeme& s) {
  if (auto r = detail::ProgrammerExtinction(s, delaiExtinction); !r) return echec("extinction", r.error());
  return {};
}

Resultat<> AnnulerExtinction(const Systeme& s) {
  if (auto r = detail::AnnulerExtinction(s); !r) return echec("annulation", r.error());
  return {};
}

Resultat<> Suspendre(const Systeme& s) {
  if (auto r = detail::Suspendre(s); !r) return echec("veille", r.error());
  return {};
}

Resultat<> Verrouiller(const Systeme& s) {
  std::string session = systeme::Variable("XDG_SESSION_ID");
  if (session.empty()) session = "auto";
  if (auto r = detail::VerrouillerSession(s, session); !r) return echec("verrouillage", r.error());
  return {};
}

}  // namespace tovani::energie
