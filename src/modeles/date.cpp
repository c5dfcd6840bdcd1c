/*
 * Converts dates between text, clock time points and a pair of numbers: UTC seconds since 1970 and
 * nanoseconds. The nanoseconds stay between 0 and 999,999,999 even before 1970, where the seconds
 * are rounded down instead; printing and arithmetic rely on this. The offset read from a text is
 * kept apart, already subtracted from the seconds.
 */
#include "modeles/date.h"

#include <cctype>
#include <ctime>

#include <fmt/format.h>

namespace tovani {

namespace {

using namespace std::chrono;

// Reads exactly n digits, with no sign or space allowed, and checks the bounds first. On failure
// valeur may hold a partial number.
bool chiffres(std::string_view s, std::size_t pos, std::size_t n, int& valeur) {
  if (pos + n > s.size()) return false;
  valeur = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    valeur = valeur * 10 + (s[i] - '0');
  }
  return true;
}

// Reads "YYYY-MM-DDTHH:MM:SS[.f{min,max}](Z|±HH:MM)"; with min = 0 the
// fraction may be absent.
bool lireForme(std::string_view s, int minFraction, int maxFraction, std::int64_t& secondes, std::int32_t& nanos,
               std::int32_t& decalage) {
  int an, mois, jour, h, m, sec;
  // The length test comes before any direct index, so a short text is refused without reading past
  // its end.
  if (!chiffres(s, 0, 4, an) || s.size() < 19 || s[4] != '-' || !chiffres(s, 5, 2, mois) || s[7] != '-' ||
      !chiffres(s, 8, 2, jour) || (s[10] != 'T' && s[10] != 't') || !chiffres(s, 11, 2, h) || s[13] != ':' ||
      !chiffres(s, 14, 2, m) || s[16] != ':' || !chiffres(s, 17, 2, sec)) {
    return false;
  }
  std::size_t pos = 19;
  int fraction = 0;
  std::int64_t ns = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      // Digits after the ninth are counted but not added: ns cannot overflow, and the count then
      // exceeds the maximum.
      if (fraction < 9) ns = ns * 10 + (s[pos] - '0');
      ++fraction;
      ++pos;
    }
    if (fraction == 0) return false;
  }
  if (fraction < minFraction || fraction > maxFraction) return false;
  // Scales to nanoseconds: ".5" gives 5, then 500,000,000.
  for (int i = fraction; i < 9; ++i) ns *= 10;

  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!chiffres(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !chiffres(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return false;
    }
    // In signed minutes: "-05:30" gives -330. pos still points at the sign here.
    offset = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return false;
  }
  if (pos != s.size()) return false;
  if (mois < 1 || mois > 12 || h > 23 || m > 59 || sec > 59) return false;
  year_month_day ymd{year(an), month(static_cast<unsigned>(mois)), day(static_cast<unsigned>(jour))};
  // Refuses days the month lacks, such as 30 February.
  if (!ymd.ok()) return false;
  const std::int64_t jours = sys_days(ymd).time_since_epoch().count();
  // Local time minus offset gives UTC: 1970-01-01T01:00:00+01:00 is 3600 - 60 * 60 = 0. The
  // outputs are written only from here on, once every check has passed.
  secondes = jours * 86400 + h * 3600 + m * 60 + sec - offset * 60;
  nanos = static_cast<std::int32_t>(ns);
  decalage = offset;
  return true;
}

}  // namespace

Date::Date(Horloge::time_point t) {
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  secondes_ = ns / 1'000'000'000;
  std::int64_t reste = ns % 1'000'000'000;
  // Division truncates toward zero, so -1 ns first gives 0 s and -1 ns; the correction makes it -1
  // s and 999,999,999 ns.
  if (reste < 0) {
    reste += 1'000'000'000;
    --secondes_;
  }
  nanos_ = static_cast<std::int32_t>(reste);
}

Date::Horloge::time_point Date::Point() const {
  return Horloge::time_point(duration_cast<Horloge::duration>(seconds(secondes_) + nanoseconds(nanos_)));
}

std::string Date::Texte() const {
  // Rounds down to the day: second -1 gives day -1 and 86399 s, printed as 23:59:59 on 1969-12-31.
  const std::int64_t jours = (secondes_ >= 0 ? secondes_ : secondes_ - 86399) / 86400;
  const std::int64_t dansJour = secondes_ - jours * 86400;
  const year_month_day ymd{sys_days(days(jours))};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), dansJour / 3600,
                     dansJour / 60 % 60, dansJour % 60, nanos_ / 1'000'000);
}

// Uses the time zone of the machine, not the offset read with the date.
std::string Date::HeureLocale() const {
  std::time_t t = static_cast<std::time_t>(secondes_);
  std::tm local{};
  localtime_r(&t, &local);
  return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
}

Resultat<Date> Date::Lire(std::string_view texte) {
  Date d;
  // A failed try leaves d untouched, so the next one starts clean. Together they accept no
  // fraction or one to nine digits.
  if (lireForme(texte, 3, 3, d.secondes_, d.nanos_, d.decalage_) ||
      lireForme(texte, 1, 9, d.secondes_, d.nanos_, d.decalage_) ||
      lireForme(texte, 0, 0, d.secondes_, d.nanos_, d.decalage_)) {
    return d;
  }
  return echec(fmt::format("date illisible « {} » : forme attendue AAAA-MM-JJTHH:MM:SS.mmmZ", texte));
}

Date Date::operator+(nanoseconds d) const {
  Date r = *this;
  // Both terms are under a second in size, so one carry or borrow is enough: 0.9 s + 0.2 s carries
  // to 1 s and 0.1 s, while 0 s - 1 ms borrows to -1 s and 0.999 s.
  const std::int64_t total = static_cast<std::int64_t>(nanos_) + d.count() % 1'000'000'000;
  r.secondes_ += d.count() / 1'000'000'000 + (total >= 1'000'000'000 ? 1 : 0) - (total < 0 ? 1 : 0);
  r.nanos_ = static_cast<std::int32_t>((total % 1'000'000'000 + 1'000'000'000) % 1'000'000'000);
  return r;
}

nanoseconds Date::operator-(const Date& autre) const {
  // The nanosecond part may be negative: 2.1 s - 1.9 s is 1 s - 0.8 s = 0.2 s.
  return seconds(secondes_ - autre.secondes_) + nanoseconds(nanos_ - autre.nanos_);
}

}  // namespace tovani
