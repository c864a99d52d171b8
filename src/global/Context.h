#pragma once
// Cancellation tree with deadlines: what long-running work waits on.
//
// A Context is a cheap handle to shared state. Cancelling a context cancels every
// context derived from it; a deadline cancels it when it passes (a small timer thread,
// owned by this file and joined at exit, fires deadlines so that OnCancel callbacks run
// even when nobody is polling). Every wait in the program is a wait on a Context so that
// the end sequence stops everything promptly.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "sErr/SErr.h"

namespace vorelink::global {

using Clock = std::chrono::steady_clock;

class Context {
 public:
  struct State;

  // A root that is never cancelled unless Cancel() is called on it.
  static Context Background();

  Context WithCancel() const;
  Context WithTimeout(Clock::duration timeout) const;
  Context WithDeadline(Clock::time_point deadline) const;

  // Cancels this context and everything derived from it; later calls do nothing.
  void Cancel() const;
  bool Done() const;
  // "context canceled" or "context deadline exceeded"; an empty error while not done.
  sErr::SErr Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context is done or `timeout` passed; true when done.
  bool WaitFor(Clock::duration timeout) const;
  void Wait() const;
  // Sleeps for `d` unless the context ends first; true when the whole sleep happened.
  bool Sleep(Clock::duration d) const { return !WaitFor(d); }

  // Runs `fn` once when the context ends (at once, on this thread, if it already has).
  // The callback runs on the cancelling thread and must not block. Returns a handle
  // for RemoveOnCancel, which also waits for a callback that a cancel on another thread
  // is running, so that its caller may free what the callback uses.
  std::uint64_t OnCancel(std::function<void()> fn) const;
  void RemoveOnCancel(std::uint64_t handle) const;

  Context() : Context(Background()) {}

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Process-wide context: the stop signal of all long-running work.
Context GetGlobalCtx();
void CancelGlobalCtx();
// Makes a fresh global context; tasks that took the old one keep it.
void ResetGlobalCtx();

sErr::SErr ErrContextCanceled();
sErr::SErr ErrDeadlineExceeded();

}  // namespace vorelink::global
