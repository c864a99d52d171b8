/*
 * Turns schedule texts into Schedule objects and runs jobs by them on background threads. AddFunc
 * stores entries, Start plans their first runs and begins the loop thread, and Loop collects the
 * due jobs, launches them through runs_ and sleeps until the next one, for a second at most.
 * Entries are shared between callers and the loop under mu_, which is released before jobs are
 * launched. Stop ends the loop first and then the runs it started.
 */
#include "cron/Scheduler.h"

#include <array>
#include <bitset>
#include <cctype>
#include <charconv>
#include <ctime>
#include <sstream>

#include "global/TimeFormat.h"
#include "logs/Logs.h"

namespace vorelink::cron {

namespace {

class EverySchedule : public Schedule {
 public:
  explicit EverySchedule(std::chrono::seconds interval) : interval_(interval) {}
  // The fraction is dropped before adding: 12:00:00.7 with an interval of 3 s gives 12:00:03.
  // ParseDuration refuses intervals below one second, so the result still lies after the given
  // time.
  SysClock::time_point Next(SysClock::time_point after) const override {
    // Whole seconds, like the interval itself.
    return std::chrono::time_point_cast<std::chrono::seconds>(after) + interval_;
  }

 private:
  std::chrono::seconds interval_;
};

// Go-style durations: "3s", "320s", "1m30s", "2h", "1.5h" is not needed and refused.
sErr::Result<std::chrono::seconds> ParseDuration(std::string_view text) {
  if (text.empty()) return sErr::Fail(sErr::NewFmt("invalid duration \"{}\"", text));
  std::int64_t total = 0;
  std::string_view rest = text;
  // Each pass takes one number and its unit: "1m30s" adds 60, then 30, for 90 seconds.
  while (!rest.empty()) {
    std::int64_t n = 0;
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    // Reaching the end right after the digits means the unit is missing, so "30" is refused.
    if (ec != std::errc() || ptr == rest.data() || ptr == rest.data() + rest.size()) {
      return sErr::Fail(sErr::NewFmt("invalid duration \"{}\"", text));
    }
    rest.remove_prefix(static_cast<std::size_t>(ptr - rest.data()));
    char unit = rest.front();
    rest.remove_prefix(1);
    switch (unit) {
      case 'h': total += n * 3600; break;
      case 'm': total += n * 60; break;
      case 's': total += n; break;
      default: return sErr::Fail(sErr::NewFmt("invalid duration \"{}\"", text));
    }
  }
  // A zero interval would make Next return no later time, and the entry would be due on each pass
  // of the loop.
  if (total <= 0) return sErr::Fail(sErr::NewFmt("invalid duration \"{}\"", text));
  return std::chrono::seconds(total);
}

struct FieldRange {
  int min, max;
};
// Order: second, minute, hour, day of month, month, weekday. CronSchedule::Next uses the same
// positions as indices into f_.
constexpr std::array<FieldRange, 6> kRanges = {{{0, 59}, {0, 59}, {0, 23}, {1, 31}, {1, 12}, {0, 6}}};

// Returns one bit per allowed value, the union of the comma-separated parts: "1,10-30/10" sets 1,
// 10, 20 and 30.
sErr::Result<std::bitset<64>> ParseField(std::string_view field, FieldRange range) {
  std::bitset<64> bits;
  auto bad = [&] { return sErr::Fail(sErr::NewFmt("invalid cron field \"{}\"", field)); };
  std::size_t start = 0;
  // "<=" lets the empty part after a trailing comma be seen, so "1," is refused rather than read
  // as 1.
  while (start <= field.size()) {
    auto comma = field.find(',', start);
    std::string_view part = field.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    int step = 1;
    if (auto slash = part.find('/'); slash != std::string_view::npos) {
      auto s = part.substr(slash + 1);
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), step);
      if (ec != std::errc() || p != s.data() + s.size() || step <= 0) return bad();
      part = part.substr(0, slash);
    }
    int lo = range.min, hi = range.max;
    if (part != "*" && part != "?") {
      auto dash = part.find('-');
      auto a = part.substr(0, dash);
      auto [p1, e1] = std::from_chars(a.data(), a.data() + a.size(), lo);
      if (e1 != std::errc() || p1 != a.data() + a.size()) return bad();
      hi = lo;
      if (dash != std::string_view::npos) {
        auto b = part.substr(dash + 1);
        auto [p2, e2] = std::from_chars(b.data(), b.data() + b.size(), hi);
        if (e2 != std::errc() || p2 != b.data() + b.size()) return bad();
      } else if (step != 1) {
        // A start with a step runs to the end of the range: "5/20" for minutes gives 5, 25 and 45.
        hi = range.max;
      }
    }
    // Checked before any bit is set, because a negative value would become a huge index. It also
    // refuses reversed ranges such as "50-10".
    if (lo < range.min || hi > range.max || lo > hi) return bad();
    for (int v = lo; v <= hi; v += step) bits.set(static_cast<std::size_t>(v));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return bits;
}

// All six fields must match at once. Day of month and weekday are combined with "and", unlike
// classic cron, so "0 0 0 13 * 5" fires only when the 13th falls on weekday 5.
class CronSchedule : public Schedule {
 public:
  explicit CronSchedule(std::array<std::bitset<64>, 6> f) : f_(f) {}
  SysClock::time_point Next(SysClock::time_point after) const override {
    // Starting one second later keeps a run from being planned again for the second it was due in.
    auto t = std::chrono::time_point_cast<std::chrono::seconds>(after) + std::chrono::seconds(1);
    // Five years of seconds is the search bound; a schedule that never matches
    // (31 February) gives a time far in the future instead of a loop.
    for (int guard = 0; guard < 5 * 366 * 24 * 60; ++guard) {
      // The fields are read in the program's local time, Shanghai, whatever the machine's
      // zone; its hours are whole hours of Unix time, so the jumps below are plain sums.
      const auto tm = global::FromUnix(t.time_since_epoch().count());
      // With any of these four wrong, the rest of the hour cannot match either. From 10:20:30 the
      // jump is 3600 - 1200 - 30 = 2370 seconds, to 11:00:00.
      if (!f_[4].test(static_cast<std::size_t>(tm.month)) || !f_[3].test(static_cast<std::size_t>(tm.day)) ||
          !f_[5].test(static_cast<std::size_t>(tm.weekday)) || !f_[2].test(static_cast<std::size_t>(tm.hour))) {
        // Jump to the start of the next hour.
        t += std::chrono::seconds(3600 - tm.minute * 60 - tm.second);
        continue;
      }
      // The hour fits but the minute does not, so go to the next full minute: 10:20:30 moves on by
      // 30 seconds.
      if (!f_[1].test(static_cast<std::size_t>(tm.minute))) {
        t += std::chrono::seconds(60 - tm.second);
        continue;
      }
      if (!f_[0].test(static_cast<std::size_t>(tm.second))) {
        t += std::chrono::seconds(1);
        continue;
      }
      return t;
    }
    // Stays below time_point::max(), which Loop uses to mean that there are no entries.
    return SysClock::time_point::max() - std::chrono::hours(24 * 366);
  }

 private:
  std::array<std::bitset<64>, 6> f_;
};

}  // namespace

sErr::Result<std::unique_ptr<Schedule>> ParseSchedule(const std::string& spec) {
  if (spec.starts_with("@every ")) {
    auto d = ParseDuration(std::string_view(spec).substr(7));
    if (!d) return sErr::Fail(d.error());
    return std::unique_ptr<Schedule>(std::make_unique<EverySchedule>(*d));
  }
  std::string expr = spec;
  if (spec == "@yearly" || spec == "@annually") expr = "0 0 0 1 1 *";
  else if (spec == "@monthly") expr = "0 0 0 1 * *";
  else if (spec == "@weekly") expr = "0 0 0 * * 0";
  else if (spec == "@daily" || spec == "@midnight") expr = "0 0 0 * * *";
  else if (spec == "@hourly") expr = "0 0 * * * *";
  std::istringstream in(expr);
  std::vector<std::string> fields;
  for (std::string f; in >> f;) fields.push_back(f);
  // A five-field crontab line is refused, as the seconds field is required. An unknown "@" word
  // also ends up here, counted as one field.
  if (fields.size() != 6) return sErr::Fail(sErr::NewFmt("expected exactly 6 fields, found {}: {}", fields.size(), spec));
  std::array<std::bitset<64>, 6> parsed;
  for (std::size_t i = 0; i < 6; ++i) {
    auto bits = ParseField(fields[i], kRanges[i]);
    if (!bits) return sErr::Fail(bits.error());
    parsed[i] = *bits;
  }
  return std::unique_ptr<Schedule>(std::make_unique<CronSchedule>(parsed));
}

Scheduler::Scheduler(global::Context ctx) : ctx_(ctx.WithCancel()) {}

// Destroying a std::thread that is still joinable terminates the program, so the loop must be
// joined first.
Scheduler::~Scheduler() { Stop(); }

sErr::Status Scheduler::AddFunc(const std::string& spec, std::function<void()> job) {
  auto schedule = ParseSchedule(spec);
  if (!schedule) return sErr::Fail(schedule.error());
  std::lock_guard lock(mu_);
  // The next time starts at the epoch and Start replaces it. An entry added after Start keeps it,
  // so its first run comes on the loop's next pass.
  entries_.push_back(Entry{std::move(*schedule), std::move(job), {}});
  return sErr::Ok();
}

// The real clock, or the process clock once a test has set one (global::SetClockForTest):
// tests move the scheduler in time instead of sleeping through its intervals.
namespace {
SysClock::time_point SchedulerNow() {
  if (!global::clock_detail::overridden.load(std::memory_order_acquire)) return SysClock::now();
  return SysClock::from_time_t(static_cast<std::time_t>(global::NowUnix()));
}
}  // namespace

void Scheduler::Start() {
  std::lock_guard lock(mu_);
  // A second Start does nothing, so there is a single loop thread.
  if (loop_.joinable()) return;
  auto now = SchedulerNow();
  for (auto& e : entries_) e.next = e.schedule->Next(now);
  loop_ = std::thread([this] { Loop(); });
}

// The order matters: cancelling ends the loop's wait, and joining the loop before runs_ ensures
// that it launches nothing more while the runs are being wound up.
void Scheduler::Stop() {
  ctx_.Cancel();
  if (loop_.joinable()) loop_.join();
  runs_.StopAndJoin();
}

// The job is captured by value because the caller's list is gone after its loop pass. Nothing here
// checks whether an earlier run of the same job has ended, so a job slower than its interval must
// cope with overlap.
void Scheduler::Launch(const std::function<void()>& job) {
  (void)runs_.Spawn([job] {
    try {
      job();
    } catch (const std::exception& e) {
      logs::PrintErr("定时任务异常:", e.what());
    }
  });
}

void Scheduler::Loop() {
  while (!ctx_.Done()) {
    SysClock::time_point wake = SysClock::time_point::max();
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mu_);
      auto now = SchedulerNow();
      for (auto& e : entries_) {
        if (e.next <= now) {
          due.push_back(e.job);
          // Constant pace: the next run is planned from the planned time, not from now,
          // unless the process was suspended for longer than an interval.
          e.next = e.schedule->Next(e.next);
          // Missed runs collapse into one: with a 3 s interval, a run planned for 12:00:03 but
          // seen at 12:00:20 is launched once, and the next is 12:00:23.
          if (e.next <= now) e.next = e.schedule->Next(now);
        }
        wake = std::min(wake, e.next);
      }
    }
    for (auto& job : due) Launch(job);
    runs_.JoinFinished();
    auto wait = wake == SysClock::time_point::max() ? std::chrono::seconds(1)
                                                     : std::chrono::duration_cast<std::chrono::milliseconds>(wake - SchedulerNow());
    // The cap bounds how long a newly added entry or a changed test clock goes unnoticed.
    if (wait > std::chrono::seconds(1)) wait = std::chrono::seconds(1);
    // Zero or less means that the next entry is already due, so the loop goes round again without
    // waiting.
    if (wait.count() > 0) ctx_.WaitFor(wait);
  }
}

}  // namespace vorelink::cron
