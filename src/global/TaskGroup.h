#pragma once
// Threads started on demand by a long-lived owner (listener events, scheduled runs, serving
// tasks, account operations) and joined by that owner: the finished ones on every new
// start, so that their number follows what runs rather than how often something started,
// and the rest when the owner stops. Once stopped, a group starts nothing more.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vorelink::global {

class TaskGroup {
 public:
  // `name` labels the log line of a task that ends with an exception.
  explicit TaskGroup(std::string name = "task") : name_(std::move(name)) {}
  ~TaskGroup() { StopAndJoin(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts `fn` on a thread of its own; false (and nothing started) once stopped. An
  // exception that escapes `fn` is logged and ends only that task.
  bool Spawn(std::function<void()> fn);
  // Joins the tasks that have finished, without waiting for the others.
  void JoinFinished();
  // Waits for the tasks started so far; later ones may still start.
  void JoinAll();
  // Refuses further tasks and waits for every running one. Safe to call more than once.
  void StopAndJoin();

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // Moves the finished tasks out of tasks_ (mu_ held) for joining outside the lock.
  std::list<Task> TakeFinished();
  void Join(bool stop);

  std::string name_;
  std::mutex mu_;
  bool stopped_ = false;  // under mu_
  std::list<Task> tasks_;  // under mu_
};

}  // namespace vorelink::global
