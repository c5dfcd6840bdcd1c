// A point in time whose JSON text is UTC with exactly three fraction digits.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "systeme/erreur.h"

namespace tovani {

class Date {
 public:
  using Horloge = std::chrono::system_clock;

  Date() = default;  // the zero date, 0001-01-01T00:00:00Z
  explicit Date(Horloge::time_point t);
  static Date Maintenant() { return Date(Horloge::now()); }

  Horloge::time_point Point() const;
  bool EstZero() const { return secondes_ == zero && nanos_ == 0; }
  int DecalageMinutes() const { return decalage_; }  // kept from the text it was read from

  std::string Texte() const;          // 2025-03-01T08:05:07.042Z
  std::string HeureLocale() const;    // "HH:MM" in local time
  static Resultat<Date> Lire(std::string_view texte);

  Date operator+(std::chrono::nanoseconds d) const;
  std::chrono::nanoseconds operator-(const Date& autre) const;
  friend bool operator==(const Date& a, const Date& b) {
    return a.secondes_ == b.secondes_ && a.nanos_ == b.nanos_;
  }
  friend std::strong_ordering operator<=>(const Date& a, const Date& b) {
    if (auto c = a.secondes_ <=> b.secondes_; c != 0) return c;
    return a.nanos_ <=> b.nanos_;
  }

 private:
  static constexpr std::int64_t zero = -62135596800;  // seconds from 1970 to year 1
  std::int64_t secondes_ = zero;  // UTC seconds since 1970
  std::int32_t nanos_ = 0;
  std::int32_t decalage_ = 0;
};

}  // namespace tovani
