// The scheduling rules of a task record on a clock the test sets: intervals, the daily
// count across midnight, the day time and the daily limit.
#include <gtest/gtest.h>

#include <ctime>
#include <set>

#include "global/ForeignZone.h"
#include "global/ShanghaiTime.h"
#include "global/TimeFormat.h"
#include "model/MediaReleaseTasks.h"
#include "model/MediaReleaseTasksItems.h"

namespace vorelink::model {
namespace {

// Shanghai time of a calendar day in March 2026.
std::int64_t At(int day, int hour, int minute, int second) {
  return global::ToUnix({.year = 2026, .month = 3, .day = day, .hour = hour, .minute = minute, .second = second});
}

// The machine's zone is set far from Shanghai: days must still start at Shanghai midnight.
class TaskScheduleTest : public ::testing::Test {
 protected:
  // The clock set by SetNow holds a pointer to this fixture. Left in place, it would be called
  // after the fixture is gone.
  void TearDown() override { global::ResetClockForTest(); }
  void SetNow(std::int64_t t) {
    now = t;
    // The function reads the member at each call, so the records see whatever now holds at that
    // moment.
    global::SetClockForTest([this] { return now; });
  }
  std::int64_t now = 0;

 private:
  // Being a member, it is in place before the test body starts and lasts until after TearDown, so
  // the whole test runs in the foreign zone.
  testing_zone::ForeignZone zone_;
};

TEST_F(TaskScheduleTest, IntervalStaysInItsRangeAndReachesBothEnds) {
  struct Case {
    std::uint32_t interval, intervalMax;
    std::int64_t lo, hi;
  };
  // Both zero gives the fixed default of 10. Reversed bounds are swapped, so 60/30 draws from 30
  // to 60. With just one bound set, the low end is 1 and never 0: 0/5 gives 1 to 5 and 3/0 gives 1
  // to 3.
  const Case cases[] = {{0, 0, 10, 10}, {60, 30, 30, 60}, {0, 5, 1, 5}, {7, 7, 7, 7}, {3, 0, 1, 3}};
  for (const auto& c : cases) {
    MediaReleaseTasks task;
    task.Interval = c.interval;
    task.IntervalMax = c.intervalMax;
    std::set<std::int64_t> seen;
    // The widest range has 31 values, so with even draws the chance of missing one end in 400
    // tries is about two in a million.
    for (int i = 0; i < 400; ++i) {
      auto v = task.GetInterval();
      ASSERT_GE(v, c.lo) << c.interval << "/" << c.intervalMax;
      ASSERT_LE(v, c.hi) << c.interval << "/" << c.intervalMax;
      seen.insert(v);
    }
    EXPECT_TRUE(seen.contains(c.lo) && seen.contains(c.hi)) << c.interval << "/" << c.intervalMax;
  }
  SetNow(At(10, 12, 0, 0));
  MediaReleaseTasks task;
  task.SetNextExecAt();
  EXPECT_EQ(task.NextExecAt, now + 10);
}

TEST_F(TaskScheduleTest, DayCountStartsAgainAfterMidnight) {
  MediaReleaseTasks task;
  task.DayMax = 2;
  SetNow(At(10, 23, 59, 50));
  EXPECT_TRUE(task.IsDayCountNext());  // never published
  EXPECT_FALSE(task.IsDayMax());
  task.AddDayCount();
  task.AddDayCount();
  EXPECT_EQ(task.DayCount, 2u);
  EXPECT_EQ(task.DayLastTime, now);
  EXPECT_FALSE(task.IsDayCountNext());
  EXPECT_TRUE(task.IsDayMax());

  // Just 15 seconds after the last publication, but on another date: the calendar day decides, not
  // the time elapsed.
  SetNow(At(11, 0, 0, 5));
  EXPECT_TRUE(task.IsDayCountNext());
  EXPECT_EQ(task.GetDayCount(), 0u);
  EXPECT_FALSE(task.IsDayMax());
  task.AddDayCount();
  // The first publication of the new day stores 1, where adding to the old count would give 3.
  EXPECT_EQ(task.DayCount, 1u);
  EXPECT_EQ(task.DayLastTime, now);
  EXPECT_FALSE(task.IsDayMax());
}

TEST_F(TaskScheduleTest, DailyLimitTable) {
  SetNow(At(10, 15, 0, 0));
  struct Case {
    std::uint32_t dayMax, dayCount;
    std::int64_t dayLastTime;
    bool isDayMax;
    // What GetDayCount must report, which can differ from the stored count: the row reached
    // yesterday stores 2 and reports 0.
    std::uint32_t dayCountNow;
  };
  const Case cases[] = {
      {0, 9, At(10, 14, 0, 0), false, 9},  // no limit
      {2, 2, At(10, 14, 0, 0), true, 2},   // reached today
      {2, 3, At(10, 0, 0, 0), true, 3},    // midnight itself is today
      {2, 1, At(10, 14, 0, 0), false, 1},  // below the limit
      {2, 2, At(9, 23, 59, 59), false, 0}, // reached yesterday
      {2, 2, 0, true, 2},                  // a count without a last time stays as it is
  };
  // A new record for each row, so no count or time leaks from one case into the next.
  for (const auto& c : cases) {
    MediaReleaseTasks task;
    task.DayMax = c.dayMax;
    task.DayCount = c.dayCount;
    task.DayLastTime = c.dayLastTime;
    EXPECT_EQ(task.IsDayMax(), c.isDayMax) << c.dayMax << "/" << c.dayCount << "/" << c.dayLastTime;
    EXPECT_EQ(task.GetDayCount(), c.dayCountNow) << c.dayMax << "/" << c.dayCount << "/" << c.dayLastTime;
  }
}

TEST_F(TaskScheduleTest, DayTimeTextAndComparison) {
  SetNow(At(10, 9, 0, 0));
  MediaReleaseTasks task;
  ASSERT_TRUE(task.SetDayTime("08:30:00"));
  EXPECT_EQ(task.DayTime, 30600);
  EXPECT_EQ(task.GetDayTime(), "08:30:00");
  // The comparison is strict: one second past 08:30:00 is after it, 08:30:00 itself is not.
  EXPECT_TRUE(task.IsAfterDayTime(At(10, 8, 30, 1)));
  EXPECT_FALSE(task.IsAfterDayTime(At(10, 8, 30, 0)));
  EXPECT_TRUE(task.IsBeforeDayTime(At(10, 8, 0, 0)));

  // Any nonzero value will do; it shows that clearing the day time also resets the last
  // publication time.
  task.DayLastTime = 123;
  ASSERT_TRUE(task.SetDayTime(""));
  EXPECT_EQ(task.DayTime, 0);
  EXPECT_EQ(task.DayLastTime, 0);
  EXPECT_EQ(task.GetDayTime(), "");

  // The hour may have one digit, the minutes may not: "7:05:09" is read as 25509 seconds, while
  // "8:3:00" below is refused.
  ASSERT_TRUE(task.SetDayTime("7:05:09"));
  EXPECT_EQ(task.DayTime, 7 * 3600 + 5 * 60 + 9);
  for (const char* bad : {"8:3:00", "ab:cd:ef", "08-30-00"}) {
    EXPECT_FALSE(task.SetDayTime(bad)) << bad;
    EXPECT_EQ(task.DayTime, 7 * 3600 + 5 * 60 + 9) << bad;  // a malformed text changes nothing
  }
}

TEST_F(TaskScheduleTest, ItemRunOverDayAndRecordTimesFollowTheClock) {
  MediaReleaseTasksItems item;
  item.StartAt = At(10, 23, 59, 0);
  item.EndAt = At(10, 23, 59, 59);
  EXPECT_FALSE(item.IsRunOverDay());
  // Two seconds after the earlier end, but past Shanghai midnight, so the run now spans two days.
  item.EndAt = At(11, 0, 0, 1);
  EXPECT_TRUE(item.IsRunOverDay());

  SetNow(At(12, 6, 0, 0));
  item.SetSuccess();
  EXPECT_EQ(item.EndAt, now);
  MediaReleaseTasks task;
  ASSERT_TRUE(task.SetStatus(1));
  EXPECT_EQ(task.StartExecAt, now);
  // Back on the real clock. The tolerance of 1 allows for the second turning between the two
  // reads.
  global::ResetClockForTest();
  EXPECT_NEAR(global::NowUnix(), static_cast<std::int64_t>(std::time(nullptr)), 1);
}

}  // namespace
}  // namespace vorelink::model
