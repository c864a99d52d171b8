#pragma once
// Local-time formatting shared by logs, show maps and pages. Header-only so that the
// log library can use it without depending on the rest of `global`. Local time is the
// program's own, Asia/Shanghai (ShanghaiTime.h), never the machine's zone.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "global/ShanghaiTime.h"

namespace vorelink::global {

// The program's local (Shanghai) time of `unixSeconds` as a std::tm, for code that hands
// the fields to the C library's formatting. Filled by arithmetic: the C library's zone
// functions would use the machine's zone.
inline std::tm LocalTm(std::int64_t unixSeconds) {
  const auto c = FromUnix(unixSeconds);
  std::tm tm{};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  tm.tm_wday = c.weekday;
  tm.tm_yday = c.yearDay;
  tm.tm_isdst = 0;
  return tm;
}

// "YYYY-MM-DD hh:mm:ss" in local time.
inline std::string FormatDateTime(std::int64_t unixSeconds) {
  const auto c = FromUnix(unixSeconds);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

// Empty text for 0 (not set), otherwise FormatDateTime.
inline std::string FormatDateTimeOrEmpty(std::int64_t unixSeconds) {
  return unixSeconds == 0 ? std::string() : FormatDateTime(unixSeconds);
}

namespace clock_detail {
using ClockFn = std::function<std::int64_t()>;
inline std::atomic<bool> overridden{false};
inline std::mutex mutex;
inline std::shared_ptr<const ClockFn> fn;
inline std::int64_t SystemNow() { return static_cast<std::int64_t>(std::time(nullptr)); }
}  // namespace clock_detail

// The process clock (Unix seconds). Everything that decides by "now" (schedules, day
// limits, record times) reads it, so tests can move the whole process in time.
inline std::int64_t NowUnix() {
  if (!clock_detail::overridden.load(std::memory_order_acquire)) return clock_detail::SystemNow();
  std::shared_ptr<const clock_detail::ClockFn> fn;
  {
    std::lock_guard lock(clock_detail::mutex);
    fn = clock_detail::fn;
  }
  return fn ? (*fn)() : clock_detail::SystemNow();
}

// Tests only: replace the process clock (an empty function restores the real one).
inline void SetClockForTest(std::function<std::int64_t()> clock) {
  std::lock_guard lock(clock_detail::mutex);
  clock_detail::fn = clock ? std::make_shared<const clock_detail::ClockFn>(std::move(clock)) : nullptr;
  clock_detail::overridden.store(clock_detail::fn != nullptr, std::memory_order_release);
}
// Tests only: the real clock moved by `seconds`.
inline void SetClockOffsetForTest(std::int64_t seconds) {
  SetClockForTest([seconds] { return clock_detail::SystemNow() + seconds; });
}
inline void ResetClockForTest() { SetClockForTest(nullptr); }

}  // namespace vorelink::global
