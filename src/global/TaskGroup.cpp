/*
 * Runs each task on a thread of its own and keeps the threads in a list under a mutex. A task
 * raises its done flag as its last act; Spawn and JoinFinished pull flagged tasks out of the list
 * under the lock and join them after releasing it, while JoinAll and StopAndJoin take the whole
 * list at once.
 */
#include "global/TaskGroup.h"

#include <fmt/format.h>

#include "logs/Logs.h"

namespace vorelink::global {

std::list<TaskGroup::Task> TaskGroup::TakeFinished() {
  std::list<Task> finished;
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load(std::memory_order_acquire)) {
      // it++ steps past the node before splice relinks it into the other list; advancing
      // afterwards would walk on in `finished`.
      finished.splice(finished.end(), tasks_, it++);
    } else {
      ++it;
    }
  }
  return finished;
}

bool TaskGroup::Spawn(std::function<void()> fn) {
  std::list<Task> finished;
  {
    std::lock_guard lock(mu_);
    // Tested under the lock that Join holds while setting stopped_ and emptying the list, so no
    // thread is added behind a stop.
    if (stopped_) return false;
    finished = TakeFinished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back({std::thread([fn = std::move(fn), done, name = name_] {
                        try {
                          fn();
                        } catch (const std::exception& e) {
                          logs::Error(fmt::format("{}: {}", name, e.what()));
                        }
                        done->store(true, std::memory_order_release);
                      }),
                      done});
  }
  // Finished threads are past their last statement, so these joins return at once.
  for (auto& t : finished) t.thread.join();
  return true;
}

void TaskGroup::JoinFinished() {
  std::list<Task> finished;
  {
    std::lock_guard lock(mu_);
    finished = TakeFinished();
  }
  for (auto& t : finished) t.thread.join();
}

void TaskGroup::JoinAll() { Join(false); }

void TaskGroup::StopAndJoin() { Join(true); }

void TaskGroup::Join(bool stop) {
  std::list<Task> tasks;
  {
    std::lock_guard lock(mu_);
    stopped_ = stopped_ || stop;
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) {
    if (!t.thread.joinable()) continue;
    // A task that waits for its own group cannot join itself; it ends on its own.
    if (t.thread.get_id() == std::this_thread::get_id()) {
      t.thread.detach();
    } else {
      t.thread.join();
    }
  }
}

}  // namespace vorelink::global
