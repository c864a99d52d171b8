/*
 * Implements the cancellation tree: handles share a State that holds its children weakly, and
 * cancelling marks it done, wakes waiters, runs callbacks and then descends to the children.
 * Deadlines go to a single timer thread, which ends contexts through the same CancelState path as
 * an explicit Cancel. Each State is guarded by its own mutex, which is released before callbacks
 * run, so they may query contexts. The global context is a replaceable handle behind a separate
 * lock.
 */
#include "global/Context.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace vorelink::global {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool byDeadline = false;
  std::optional<Clock::time_point> deadline;
  std::vector<std::weak_ptr<State>> children;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  // Starts at 1 because OnCancel returns 0 when it ran the callback at once; removing handle 0
  // therefore matches nothing.
  std::uint64_t nextHandle = 1;
  // Set while Cancel runs the callbacks it took out, so RemoveOnCancel can wait for them.
  bool runningCallbacks = false;
  // Lets a callback call RemoveOnCancel on its own context without waiting for itself to finish.
  std::thread::id canceller;
};

namespace {

void CancelState(const std::shared_ptr<Context::State>& s, bool byDeadline) {
  std::vector<std::weak_ptr<Context::State>> children;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard lock(s->mu);
    // The first cancel wins: a deadline that fires after an explicit Cancel neither changes the
    // reason nor runs the callbacks again.
    if (s->done) return;
    s->done = true;
    s->byDeadline = byDeadline;
    // Both lists are moved out under the lock and used after its release, since a callback that
    // calls Done or RemoveOnCancel takes the same mutex.
    children.swap(s->children);
    callbacks.swap(s->callbacks);
    s->runningCallbacks = true;
    s->canceller = std::this_thread::get_id();
  }
  s->cv.notify_all();
  for (auto& [_, fn] : callbacks) fn();
  {
    std::lock_guard lock(s->mu);
    s->runningCallbacks = false;
  }
  // The first notify served threads waiting for done; this one releases RemoveOnCancel callers
  // waiting for the callbacks to finish.
  s->cv.notify_all();
  for (auto& weak : children) {
    if (auto child = weak.lock()) CancelState(child, byDeadline);
  }
}

// One thread fires every deadline. It is started on first use and joined by the
// destructor of this static object, so it never outlives main().
class DeadlineTimer {
 public:
  static DeadlineTimer& Instance() {
    static DeadlineTimer timer;
    return timer;
  }

  void Add(Clock::time_point when, std::weak_ptr<Context::State> state) {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    queue_.push(Entry{when, std::move(state)});
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    // The new entry may be due before the one Loop is sleeping for, so Loop must wake and look at
    // the top again.
    cv_.notify_one();
  }

  ~DeadlineTimer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Entry {
    Clock::time_point when;
    std::weak_ptr<Context::State> state;
    // Used through std::greater, this makes the queue a min-heap, so top() is the earliest
    // deadline.
    bool operator>(const Entry& o) const { return when > o.when; }
  };

  void Loop() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto when = queue_.top().when;
      if (Clock::now() < when) {
        cv_.wait_until(lock, when);
        continue;
      }
      auto state = queue_.top().state.lock();
      queue_.pop();
      if (!state) continue;
      // Released during the cancel because a callback may derive a context with a deadline, which
      // calls Add and locks mu_.
      lock.unlock();
      CancelState(state, true);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue_;
  std::thread thread_;
  bool stopping_ = false;
};

std::shared_ptr<Context::State> NewChild(const std::shared_ptr<Context::State>& parent,
                                         std::optional<Clock::time_point> deadline) {
  auto child = std::make_shared<Context::State>();
  bool parentDone = false, parentByDeadline = false;
  {
    std::lock_guard lock(parent->mu);
    // The earlier deadline wins: with 5 s left on the parent and 10 s asked for, the child gets 5
    // s.
    if (parent->deadline && (!deadline || *parent->deadline < *deadline)) deadline = parent->deadline;
    parentDone = parent->done;
    parentByDeadline = parent->byDeadline;
    if (!parentDone) {
      // Dropping expired children here keeps a long-lived parent's list from growing with every
      // context ever derived from it.
      std::erase_if(parent->children, [](const auto& w) { return w.expired(); });
      parent->children.push_back(child);
    }
  }
  child->deadline = deadline;
  // The flag was read under the same lock as the registration, so a child is either listed for the
  // parent's cancel or cancelled here; none slips between.
  if (parentDone) {
    CancelState(child, parentByDeadline);
    return child;
  }
  if (deadline) {
    if (*deadline <= Clock::now()) {
      CancelState(child, true);
    } else {
      DeadlineTimer::Instance().Add(*deadline, child);
    }
  }
  return child;
}

}  // namespace

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithCancel() const { return Context(NewChild(state_, std::nullopt)); }
Context Context::WithTimeout(Clock::duration timeout) const { return WithDeadline(Clock::now() + timeout); }
Context Context::WithDeadline(Clock::time_point deadline) const { return Context(NewChild(state_, deadline)); }

void Context::Cancel() const { CancelState(state_, false); }

bool Context::Done() const {
  std::lock_guard lock(state_->mu);
  return state_->done;
}

sErr::SErr Context::Err() const {
  std::lock_guard lock(state_->mu);
  if (!state_->done) return sErr::SErr();
  return state_->byDeadline ? ErrDeadlineExceeded() : ErrContextCanceled();
}

std::optional<Clock::time_point> Context::Deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

bool Context::WaitFor(Clock::duration timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->done; });
}

void Context::Wait() const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->done; });
}

std::uint64_t Context::OnCancel(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->done) {
      auto handle = state_->nextHandle++;
      state_->callbacks.emplace(handle, std::move(fn));
      return handle;
    }
  }
  fn();
  return 0;
}

void Context::RemoveOnCancel(std::uint64_t handle) const {
  std::unique_lock lock(state_->mu);
  state_->callbacks.erase(handle);
  // A cancel on another thread may be about to call the removed callback: once this
  // returns the caller frees what the callback touches, so wait until it has run.
  if (state_->canceller != std::this_thread::get_id()) {
    state_->cv.wait(lock, [&] { return !state_->runningCallbacks; });
  }
}

sErr::SErr ErrContextCanceled() {
  static const sErr::SErr err = sErr::New("context canceled");
  return err;
}

sErr::SErr ErrDeadlineExceeded() {
  static const sErr::SErr err = sErr::New("context deadline exceeded");
  return err;
}

namespace {
std::mutex globalMu;
Context& GlobalSlot() {
  static Context ctx = Context::Background().WithCancel();
  return ctx;
}
}  // namespace

Context GetGlobalCtx() {
  std::lock_guard lock(globalMu);
  return GlobalSlot();
}

// Works on a copied handle, so globalMu is free again while callbacks run and they may fetch the
// global context.
void CancelGlobalCtx() { GetGlobalCtx().Cancel(); }

void ResetGlobalCtx() {
  std::lock_guard lock(globalMu);
  GlobalSlot() = Context::Background().WithCancel();
}

}  // namespace vorelink::global
