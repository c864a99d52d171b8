#pragma once
// Local-time formatting shared by logs, show maps and pages. Header-only so that the
// log library can use it without depending on the rest of `global`.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

namespace vorelink::global {

inline std::tm LocalTm(std::int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

// "YYYY-MM-DD hh:mm:ss" in local time.
inline std::string FormatDateTime(std::int64_t unixSeconds) {
  auto tm = LocalTm(unixSeconds);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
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
