#include "cron/Scheduler.h"
#include "global/ForeignZone.h"
#include "global/ShanghaiTime.h"
#include "global/TimeFormat.h"
#include "support/Eventually.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include <gtest/gtest.h>

using namespace vorelink;
using namespace std::chrono_literals;

namespace {

// A Shanghai wall-clock time: cron fields are read in the program's local time.
std::time_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
  return static_cast<std::time_t>(
      global::ToUnix({.year = y, .month = mo, .day = d, .hour = h, .minute = mi, .second = s}));
}

// The machine's zone is set far from Shanghai (with daylight saving): the times must be
// Shanghai's all the same.
TEST(ScheduleTest, NextTimes) {
  testing_zone::ForeignZone zone;
  struct Case {
    const char* spec;
    std::time_t from;
    std::time_t want;
  };
  const Case cases[] = {
      {"@every 3s", LocalTime(2024, 5, 1, 8, 0, 0), LocalTime(2024, 5, 1, 8, 0, 3)},
      {"@every 1m30s", LocalTime(2024, 5, 1, 8, 0, 0), LocalTime(2024, 5, 1, 8, 1, 30)},
      {"0 30 8 * * *", LocalTime(2024, 5, 1, 8, 0, 0), LocalTime(2024, 5, 1, 8, 30, 0)},
      {"0 30 8 * * *", LocalTime(2024, 5, 1, 8, 30, 0), LocalTime(2024, 5, 2, 8, 30, 0)},
      {"*/15 * * * * *", LocalTime(2024, 5, 1, 8, 0, 1), LocalTime(2024, 5, 1, 8, 0, 15)},
      {"0 0 0 1 * *", LocalTime(2024, 12, 31, 23, 0, 0), LocalTime(2025, 1, 1, 0, 0, 0)},
      {"@daily", LocalTime(2024, 2, 28, 12, 0, 0), LocalTime(2024, 2, 29, 0, 0, 0)},
      // Across the day roll of the year and a day of the week (Sunday is 0).
      {"59 59 23 31 12 *", LocalTime(2026, 6, 1, 0, 0, 0), LocalTime(2026, 12, 31, 23, 59, 59)},
      {"0 0 0 * * *", LocalTime(2026, 12, 31, 23, 59, 59), LocalTime(2027, 1, 1, 0, 0, 0)},
      {"0 0 9 * * 0", LocalTime(2026, 12, 31, 12, 0, 0), LocalTime(2027, 1, 3, 9, 0, 0)},
      // The foreign zone's clocks go forward on 2026-03-08 and back on 2026-11-01; Shanghai's
      // do not, so every hour comes once.
      {"0 30 * * * *", LocalTime(2026, 3, 8, 14, 40, 0), LocalTime(2026, 3, 8, 15, 30, 0)},
      {"0 30 2 * * *", LocalTime(2026, 3, 8, 0, 0, 0), LocalTime(2026, 3, 8, 2, 30, 0)},
      {"0 0 * * * *", LocalTime(2026, 11, 1, 13, 0, 0), LocalTime(2026, 11, 1, 14, 0, 0)},
      // Past 2038 and a date that comes only in leap years.
      {"0 0 12 29 2 *", LocalTime(2038, 3, 1, 0, 0, 0), LocalTime(2040, 2, 29, 12, 0, 0)},
  };
  for (const auto& c : cases) {
    auto schedule = cron::ParseSchedule(c.spec);
    ASSERT_TRUE(schedule) << c.spec;
    auto next = (*schedule)->Next(cron::SysClock::from_time_t(c.from));
    EXPECT_EQ(global::FormatDateTime(cron::SysClock::to_time_t(next)), global::FormatDateTime(c.want)) << c.spec;
  }
}

TEST(ScheduleTest, RejectsMalformedSpecs) {
  for (const char* spec : {"", "@every", "@every 0s", "@every 3x", "* * * * *", "60 * * * * *", "a * * * * *",
                           "5-1 * * * * *", "*/0 * * * * *"}) {
    EXPECT_FALSE(cron::ParseSchedule(spec)) << spec;
  }
}

// The first run comes one interval after the start, and a run that outlasts the interval
// does not hold the next one back. The test moves the process clock rather than sleeping
// through the intervals; the scheduler looks at the clock at least once a second.
TEST(SchedulerTest, EveryJobsStartAfterOneIntervalAndOverlap) {
  std::atomic<std::int64_t> now{1'700'000'000};
  global::SetClockForTest([&] { return now.load(); });
  std::atomic<int> started{0};
  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};
  std::atomic<bool> release{false};
  auto ctx = global::Context::Background().WithCancel();
  {
    cron::Scheduler scheduler(ctx);
    ASSERT_TRUE(scheduler.AddFunc("@every 2s", [&] {
      started++;
      int current = ++running;
      int seen = maxRunning.load();
      while (current > seen && !maxRunning.compare_exchange_weak(seen, current)) {
      }
      // Each run lasts until the test lets it end: longer than the interval.
      while (!release.load()) std::this_thread::sleep_for(5ms);
      running--;
    }));
    scheduler.Start();
    now += 1;
    // More than one look at the clock: nothing is due one second in.
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(started.load(), 0);
    now += 1;
    EXPECT_TRUE(vorelink::testing::Eventually([&] { return started.load() == 1; }, 10s));
    now += 2;
    EXPECT_TRUE(vorelink::testing::Eventually([&] { return started.load() == 2; }, 10s));
    EXPECT_EQ(maxRunning.load(), 2);
    release = true;
    ctx.Cancel();
  }
  global::ResetClockForTest();
  // Stopping joined every run.
  EXPECT_EQ(running.load(), 0);
}

}  // namespace
