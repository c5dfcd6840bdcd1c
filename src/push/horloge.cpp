// The system's time, and timers on one scheduler task.
#include <atomic>

#include "push/push.h"
#include "systeme/taches.h"

namespace tovani::push {

namespace {

class Systeme final : public Horloge {
 public:
  Date Maintenant() override { return Date::Maintenant(); }
  void Programmer(std::chrono::nanoseconds apres, std::function<void()> f) override {
    if (arrete_->load()) return;
    echeancier_.Programmer(std::chrono::duration_cast<taches::Echeancier::Montre::duration>(apres),
                           [arrete = arrete_, f = std::move(f)] {
                             if (!arrete->load()) f();
                           });
  }
  // The scheduler runs what is pending when it stops: those calls do nothing.
  void Arreter() override {
    arrete_->store(true);
    echeancier_.Arreter();
  }

 private:
  std::shared_ptr<std::atomic<bool>> arrete_ = std::make_shared<std::atomic<bool>>(false);
  taches::Echeancier echeancier_;
};

}  // namespace

std::unique_ptr<Horloge> HorlogeSysteme() { return std::make_unique<Systeme>(); }

}  // namespace tovani::push
