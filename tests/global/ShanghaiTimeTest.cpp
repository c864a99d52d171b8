// The program's Shanghai time: known instants both ways, day starts, carries, round trips,
// and agreement with the zone database where the machine has one. Every test runs with
// the machine's zone set far from Shanghai.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "global/ForeignZone.h"
#include "global/ShanghaiTime.h"
#include "global/TimeFormat.h"
#include "global/TimeOfDay.h"

namespace vorelink::global {
namespace {

class ShanghaiTime : public ::testing::Test {
 private:
  testing_zone::ForeignZone zone_;
};

struct Instant {
  std::int64_t unix;
  const char* text;
  int weekday;  // 0 Sunday
  int yearDay;  // 0 for 1 January
};

// Unix times worked out apart from the code, with the Shanghai wall clock they show.
constexpr Instant kInstants[] = {
    {0, "1970-01-01 08:00:00", 4, 0},
    {-1, "1970-01-01 07:59:59", 4, 0},
    {-28800, "1970-01-01 00:00:00", 4, 0},
    {-28801, "1969-12-31 23:59:59", 3, 364},
    {-2203920000, "1900-03-01 00:00:00", 4, 59},  // 1900 was no leap year
    {684864000, "1991-09-15 00:00:00", 0, 257},   // the day Shanghai's last daylight saving ended
    {951798896, "2000-02-29 12:34:56", 2, 59},    // 2000 was a leap year
    {1714492800, "2024-05-01 00:00:00", 3, 121},
    {1714523400, "2024-05-01 08:30:00", 3, 121},
    {1798732799, "2026-12-31 23:59:59", 4, 364},
    {1798732800, "2027-01-01 00:00:00", 5, 0},
    {2147483647, "2038-01-19 11:14:07", 2, 18},   // the last second of a 32-bit time_t
    {2147483648, "2038-01-19 11:14:08", 2, 18},
    {4102444800, "2100-01-01 08:00:00", 5, 0},
    {4107513599, "2100-02-28 23:59:59", 0, 58},   // 2100 is no leap year: 1 March follows
    {4107513600, "2100-03-01 00:00:00", 1, 59},
    {13574534400, "2400-02-29 00:00:00", 2, 59},
};

TEST_F(ShanghaiTime, KnownInstantsBothWays) {
  for (const auto& i : kInstants) {
    EXPECT_EQ(FormatDateTime(i.unix), i.text) << i.unix;
    const auto c = FromUnix(i.unix);
    EXPECT_EQ(c.weekday, i.weekday) << i.text;
    EXPECT_EQ(c.yearDay, i.yearDay) << i.text;
    EXPECT_EQ(ToUnix(c), i.unix) << i.text;
    EXPECT_EQ(Str2Time("2006-01-02 15:04:05", i.text).value(), i.unix) << i.text;

    // The std::tm handed to the C library's formatting carries the same fields.
    const auto tm = LocalTm(i.unix);
    EXPECT_EQ(tm.tm_year + 1900, c.year) << i.text;
    EXPECT_EQ(tm.tm_mon + 1, c.month) << i.text;
    EXPECT_EQ(tm.tm_mday, c.day) << i.text;
    EXPECT_EQ(tm.tm_hour, c.hour) << i.text;
    EXPECT_EQ(tm.tm_min, c.minute) << i.text;
    EXPECT_EQ(tm.tm_sec, c.second) << i.text;
    EXPECT_EQ(tm.tm_wday, c.weekday) << i.text;
    EXPECT_EQ(tm.tm_yday, c.yearDay) << i.text;
  }
}

// Only 0 means "not set"; a time before 1970 is still a time.
TEST_F(ShanghaiTime, ZeroIsNotSet) {
  EXPECT_EQ(FormatDateTimeOrEmpty(0), "");
  EXPECT_EQ(FormatDateTimeOrEmpty(-1), "1970-01-01 07:59:59");
  EXPECT_EQ(FormatDateTimeOrEmpty(1), "1970-01-01 08:00:01");
}

TEST_F(ShanghaiTime, DayStartIsShanghaiMidnight) {
  struct Case {
    std::int64_t unix, dayStart;
  };
  const Case cases[] = {
      {1798732799, 1798646400},  // 2026-12-31 23:59:59 -> 2026-12-31 00:00:00
      {1798732800, 1798732800},  // midnight is its own day's start
      {1798732801, 1798732800},
      {1714523400, 1714492800},  // 2024-05-01 08:30 -> 2024-05-01 00:00
      {1714492799, 1714406400},  // 2024-04-30 23:59:59, 15:59:59 UTC on the 30th
      {0, -28800},
      {-28801, -115200},         // 1969-12-31 23:59:59 -> 1969-12-31 00:00
  };
  for (const auto& c : cases) EXPECT_EQ(ShanghaiDayStart(c.unix), c.dayStart) << c.unix;
}

// Fields past their range carry over, as code that adds days or hours to a date expects.
TEST_F(ShanghaiTime, OutOfRangeFieldsCarry) {
  struct Case {
    ShanghaiCivil civil;
    const char* text;
  };
  const Case cases[] = {
      {{.year = 2026, .month = 12, .day = 32}, "2027-01-01 00:00:00"},
      {{.year = 2026, .month = 13, .day = 1}, "2027-01-01 00:00:00"},
      {{.year = 2026, .month = 12, .day = 31, .hour = 24}, "2027-01-01 00:00:00"},
      {{.year = 2024, .month = 2, .day = 30}, "2024-03-01 00:00:00"},
      {{.year = 2024, .month = 3, .day = 0}, "2024-02-29 00:00:00"},
      {{.year = 2027, .month = 0, .day = 1}, "2026-12-01 00:00:00"},
      {{.year = 2027, .month = -11, .day = 1}, "2026-01-01 00:00:00"},
      {{.year = 2027, .month = 1, .day = 1, .second = -1}, "2026-12-31 23:59:59"},
      {{.year = 2024, .month = 5, .day = 1, .minute = 90}, "2024-05-01 01:30:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(ToUnix(c.civil)), c.text) << c.text;
}

// Steps of a prime number of seconds, so that the samples fall at all times of day and on
// all kinds of days (month ends, leap days, century years) from 1748 to 2413.
TEST_F(ShanghaiTime, RoundTripsAcrossCenturies) {
  constexpr std::int64_t kStep = 1'000'003;
  for (std::int64_t t = -7'000'000'000; t < 14'000'000'000; t += kStep) {
    const auto c = FromUnix(t);
    ASSERT_EQ(ToUnix(c), t);
    ASSERT_EQ(Str2Time("2006-01-02 15:04:05", FormatDateTime(t)).value(), t) << FormatDateTime(t);
    ASSERT_EQ(ShanghaiDayStart(t), ToUnix({.year = c.year, .month = c.month, .day = c.day})) << t;
    // One second on is either the next second of the same day or the next day's midnight.
    const auto next = FromUnix(t + 1);
    if (c.hour == 23 && c.minute == 59 && c.second == 59) {
      ASSERT_EQ(next.weekday, (c.weekday + 1) % 7) << t;
      ASSERT_EQ(next.hour + next.minute + next.second, 0) << t;
    } else {
      ASSERT_EQ(next.weekday, c.weekday) << t;
    }
  }
}

// The C library's own zone functions are used here only as a check, where the machine has
// the zone database: from the end of Shanghai's last daylight saving on, the fixed offset
// and the database agree. (Before it, in the summers of 1986 to 1991, the database has
// UTC+9; the program stores no times from then.)
TEST_F(ShanghaiTime, AgreesWithTheZoneDatabase) {
  if (!std::filesystem::exists("/usr/share/zoneinfo/Asia/Shanghai")) GTEST_SKIP() << "no zone database";
  testing_zone::ForeignZone shanghai("Asia/Shanghai");
  // 1991-09-15 03:00:00, the first whole hour after the clocks went back.
  constexpr std::int64_t kFrom = 684874800;
  constexpr std::int64_t kStep = 600'011;
  for (std::int64_t t = kFrom; t < 4'200'000'000; t += kStep) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm want{};
    ASSERT_NE(::localtime_r(&tt, &want), nullptr);
    const auto got = FromUnix(t);
    ASSERT_EQ(got.year, want.tm_year + 1900) << t;
    ASSERT_EQ(got.month, want.tm_mon + 1) << t;
    ASSERT_EQ(got.day, want.tm_mday) << t;
    ASSERT_EQ(got.hour, want.tm_hour) << t;
    ASSERT_EQ(got.minute, want.tm_min) << t;
    ASSERT_EQ(got.second, want.tm_sec) << t;
    ASSERT_EQ(got.weekday, want.tm_wday) << t;
    ASSERT_EQ(got.yearDay, want.tm_yday) << t;
  }
}

// The foreign zone the other tests run under is really in force, so their Shanghai
// results do not come from the machine's zone by chance.
TEST_F(ShanghaiTime, MachineZoneIsForeign) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 4;
  tm.tm_mday = 1;
  tm.tm_isdst = -1;
  EXPECT_EQ(static_cast<std::int64_t>(std::mktime(&tm)), 1714536000);  // 2024-05-01 00:00 EDT
  EXPECT_EQ(ToUnix({.year = 2024, .month = 5, .day = 1}), 1714492800);
}

}  // namespace
}  // namespace vorelink::global
