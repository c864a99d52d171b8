#pragma once
// Local-time formatting shared by logs, show maps and pages. Header-only so that the
// log library can use it without depending on the rest of `global`.
#include <cstdint>
#include <ctime>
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

inline std::int64_t NowUnix() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace vorelink::global
