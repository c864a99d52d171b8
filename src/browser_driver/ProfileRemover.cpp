/*
 * Takes a profile directory out of the way by renaming it, then deletes the renamed tree on one
 * background thread. Remove fills the queue under mu_, Loop empties it from the front, and Wait
 * and Stop sleep on idleCv_ until the queue is empty and busy_ is false. The destructor has to
 * call Stop before it joins, because Loop returns only once stop_ is set and the queue is empty.
 */
#include "browser_driver/ProfileRemover.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include "logs/Logs.h"

namespace vorelink::browser_driver {

namespace fs = std::filesystem;

namespace {

void DeleteTree(const std::string& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  // Left on disk it is not lost: a later process's first launch sweeps renamed trees.
  if (ec) logs::Warning(fmt::format("remove profile {}: {}", dir, ec.message()));
}

std::mutex installedMu;
ProfileRemover* installed = nullptr;  // the process owner's, while it lives

}  // namespace

ProfileRemover::ProfileRemover(DeleteFn remove) : delete_(remove ? std::move(remove) : DeleteFn(DeleteTree)) {}

ProfileRemover::~ProfileRemover() {
  {
    std::lock_guard lock(installedMu);
    if (installed == this) installed = nullptr;
  }
  Stop();
  // Only the tree being deleted, if any, is waited for: Stop emptied the queue.
  if (thread_.joinable()) thread_.join();
}

void ProfileRemover::Remove(const std::string& dir) {
  std::error_code ec;
  {
    std::lock_guard lock(mu_);
    if (!stop_) {
      // With pid 42, "/tmp/p" becomes "/tmp/p.trash-42": the same parent directory, so the rename
      // moves no file data.
      auto trash = dir + std::string(kRemovedProfileMark) + std::to_string(::getpid());
      fs::rename(dir, trash, ec);
      if (!ec) {
        queue_.push_back(std::move(trash));
        // Done under mu_, so two callers cannot both start the thread.
        if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
        cv_.notify_all();
        return;
      }
    }
  }
  // Reached after a failed rename or a stop, with mu_ released so that a slow deletion blocks no
  // other caller.
  delete_(dir);
}

void ProfileRemover::Wait() {
  std::unique_lock lock(mu_);
  idleCv_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

std::vector<std::string> ProfileRemover::Stop(std::chrono::milliseconds bound) {
  std::vector<std::string> left;
  {
    std::unique_lock lock(mu_);
    if (stop_) return left;
    stop_ = true;
    cv_.notify_all();
    idleCv_.wait_for(lock, bound, [&] { return queue_.empty() && !busy_; });
    // A tree still being deleted has left the queue already, so it is not among those returned.
    left.assign(queue_.begin(), queue_.end());
    queue_.clear();
    // Wait() callers are released: nothing more will be deleted here.
    if (!busy_) idleCv_.notify_all();
  }
  if (!left.empty()) {
    logs::Warning(fmt::format("profile removal unfinished, {} left for the next start: {}", left.size(),
                              fmt::join(left, ", ")));
  }
  return left;
}

void ProfileRemover::Loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    // A stop with trees still queued does not end the loop; that is how the queue drains within
    // Stop's bound.
    if (queue_.empty()) return;  // stopping with nothing left
    auto dir = std::move(queue_.front());
    queue_.pop_front();
    // From here the tree is in no queue, so busy_ alone tells waiters that work is under way.
    busy_ = true;
    lock.unlock();
    delete_(dir);
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idleCv_.notify_all();
  }
}

ProfileRemover& TemporaryProfileRemover() {
  {
    std::lock_guard lock(installedMu);
    if (installed) return *installed;
  }
  static ProfileRemover fallback;
  return fallback;
}

void InstallProfileRemover(ProfileRemover* remover) {
  std::lock_guard lock(installedMu);
  installed = remover;
}

}  // namespace vorelink::browser_driver
