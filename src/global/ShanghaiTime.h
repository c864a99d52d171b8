#pragma once
// The program's local time, Asia/Shanghai, from Unix seconds and back by plain calendar
// arithmetic. The program keeps Shanghai time whatever zone the machine is set to, and
// Windows has no zone database to ask; Shanghai has kept UTC+8 without daylight saving
// since 1991, so a fixed offset is exact for every time the program stores or schedules.
// Header-only so that the log library can use it without depending on the rest of `global`.
#include <cstdint>

namespace vorelink::global {

inline constexpr std::int64_t kSecondsPerDay = 86400;
inline constexpr std::int64_t kShanghaiOffsetSeconds = 8 * 3600;

// A Shanghai wall-clock time. `weekday` (0 Sunday .. 6 Saturday) and `yearDay` (0 for
// 1 January) are filled by FromUnix; ToUnix reads neither.
struct ShanghaiCivil {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 4;
  int yearDay = 0;

  friend constexpr bool operator==(const ShanghaiCivil&, const ShanghaiCivil&) = default;
};

namespace civil_detail {

// Division and remainder rounding towards minus infinity, so that times before 1970 land
// on the day they belong to.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}
constexpr std::int64_t FloorMod(std::int64_t a, std::int64_t b) { return a - FloorDiv(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date, `month` 1..12; counted in 400-year
// eras of a year that starts on 1 March, so that the leap day is the era's last day.
constexpr std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = FloorDiv(year, 400);
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

struct Date {
  std::int64_t year;
  int month;
  int day;
};

// The inverse of DaysFromCivil.
constexpr Date CivilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = FloorDiv(days, 146097);
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  const int month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Whole Shanghai days since 1970-01-01 and the seconds into that day; the offset goes on
// the remainder so that no sum can overflow, however large `unixSeconds` is.
struct DayAndSecond {
  std::int64_t day;
  std::int64_t second;
};
constexpr DayAndSecond SplitShanghai(std::int64_t unixSeconds) {
  std::int64_t day = FloorDiv(unixSeconds, kSecondsPerDay);
  std::int64_t second = FloorMod(unixSeconds, kSecondsPerDay) + kShanghaiOffsetSeconds;
  if (second >= kSecondsPerDay) ++day, second -= kSecondsPerDay;
  return {day, second};
}

}  // namespace civil_detail

// Shanghai wall-clock time of a Unix time.
constexpr ShanghaiCivil FromUnix(std::int64_t unixSeconds) {
  using namespace civil_detail;
  const auto [days, second] = SplitShanghai(unixSeconds);
  const auto date = CivilFromDays(days);
  ShanghaiCivil c;
  c.year = static_cast<int>(date.year);
  c.month = date.month;
  c.day = date.day;
  c.hour = static_cast<int>(second / 3600);
  c.minute = static_cast<int>(second / 60 % 60);
  c.second = static_cast<int>(second % 60);
  c.weekday = static_cast<int>(FloorMod(days + 4, 7));  // 1970-01-01 was a Thursday
  c.yearDay = static_cast<int>(days - DaysFromCivil(date.year, 1, 1));
  return c;
}

// Unix time of a Shanghai wall-clock time. Fields past their range carry over as in
// mktime: month 13 is January of the next year, day 32 of January is 1 February, hour 24
// is midnight of the next day, and negative values count back.
constexpr std::int64_t ToUnix(const ShanghaiCivil& c) {
  using namespace civil_detail;
  const std::int64_t months = std::int64_t{c.year} * 12 + (c.month - 1);
  const std::int64_t days =
      DaysFromCivil(FloorDiv(months, 12), static_cast<int>(FloorMod(months, 12)) + 1, 1) + (c.day - 1);
  return days * kSecondsPerDay + std::int64_t{c.hour} * 3600 + std::int64_t{c.minute} * 60 + c.second -
         kShanghaiOffsetSeconds;
}

// Unix time of the Shanghai midnight that starts the day `unixSeconds` lies in.
constexpr std::int64_t ShanghaiDayStart(std::int64_t unixSeconds) {
  return unixSeconds - civil_detail::SplitShanghai(unixSeconds).second;
}

}  // namespace vorelink::global
