// A private D-Bus daemon with a stand-in for logind's manager that records
// what it is asked and hands out real inhibitor descriptors.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovani::energie::essai {

// A dbus-daemon of our own; Adresse is empty when it could not start.
class BusPrive {
 public:
  BusPrive();
  ~BusPrive();
  BusPrive(const BusPrive&) = delete;
  BusPrive& operator=(const BusPrive&) = delete;
  const std::string& Adresse() const { return adresse_; }

 private:
  std::filesystem::path dossier_;
  pid_t pid_ = -1;
  std::string adresse_;
};

class FauxLogind {
 public:
  FauxLogind();  // on a bus of its own
  ~FauxLogind();
  FauxLogind(const FauxLogind&) = delete;
  FauxLogind& operator=(const FauxLogind&) = delete;

  bool Pret() const { return pret_; }
  const std::string& Adresse() const { return bus_.Adresse(); }
  // "Inhibit sleep:idle|Tovani|…|block", "Suspend false", "ScheduleShutdown poweroff +5s"…
  std::vector<std::string> Appels() const;
  std::size_t Inhibitions() const;
  void Refuser(bool refuse);  // the power-off is refused from now on
  // Whether someone still holds the n-th inhibitor handed out.
  bool Tenu(std::size_t n) const;

  struct Etat;

 private:
  BusPrive bus_;
  std::atomic<bool> pret_{false};
  std::atomic<bool> fin_{false};
  std::unique_ptr<Etat> etat_;
  std::thread fil_;
};

}  // namespace tovani::energie::essai
