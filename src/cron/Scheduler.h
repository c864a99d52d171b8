#pragma once
// The job scheduler: six-field cron expressions (seconds first) and "@every <duration>"
// descriptors, local time. Every run starts on its own thread so that a slow run never
// holds the next one back; the scheduler owns those threads and joins them when it stops.
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "global/Context.h"
#include "global/TaskGroup.h"
#include "sErr/SErr.h"

namespace vorelink::cron {

using SysClock = std::chrono::system_clock;

// When a job runs next, given the previous planned time.
class Schedule {
 public:
  virtual ~Schedule() = default;
  virtual SysClock::time_point Next(SysClock::time_point after) const = 0;
};

// "@every 3s", "@every 1m30s", "@hourly", "@daily", "0 30 8 * * *" (sec min hour dom mon dow).
sErr::Result<std::unique_ptr<Schedule>> ParseSchedule(const std::string& spec);

class Scheduler {
 public:
  // The scheduler stops when `ctx` ends (or Stop() is called) and joins every run.
  explicit Scheduler(global::Context ctx);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Adds a job; fails on a schedule that does not parse.
  sErr::Status AddFunc(const std::string& spec, std::function<void()> job);
  void Start();
  void Stop();

 private:
  struct Entry {
    std::unique_ptr<Schedule> schedule;
    std::function<void()> job;
    SysClock::time_point next;
  };
  void Loop();
  void Launch(const std::function<void()>& job);

  global::Context ctx_;
  std::mutex mu_;
  std::vector<Entry> entries_;
  std::thread loop_;
  global::TaskGroup runs_{"定时任务"};
};

}  // namespace vorelink::cron
