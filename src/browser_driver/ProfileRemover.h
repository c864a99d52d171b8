#pragma once
// Deletes the temporary profiles of closed browsers off the caller's thread. Removing a
// used profile takes hundreds of milliseconds of file-system work that nobody waits for:
// Remove renames the profile out of the way (instant, so the path is gone when close
// returns) and the remover's thread deletes the renamed tree.
//
// The process owner makes the remover at start-up, installs it (InstallProfileRemover)
// and stops it in the end sequence; a process without an owner (tests) gets one made on
// first use and stopped at exit. Renamed trees carry the process's pid, so whatever a
// stop leaves, or a process that ends abruptly leaves, is deleted by the first launch of
// a later process (RemoveAbandonedTemporaryProfiles).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vorelink::browser_driver {

// A profile taken away for removal is renamed to its path + this mark + the pid.
inline constexpr std::string_view kRemovedProfileMark = ".trash-";

class ProfileRemover {
 public:
  // Deletes one renamed tree; the default removes it from disk.
  using DeleteFn = std::function<void(const std::string& dir)>;
  // How long the end sequence lets the queue finish: a few trees' worth, not a stall.
  static constexpr std::chrono::milliseconds kStopBound{10000};

  explicit ProfileRemover(DeleteFn remove = {});
  // Stops (see Stop) and waits for the tree being deleted; takes itself out of service if
  // it is the installed one.
  ~ProfileRemover();
  ProfileRemover(const ProfileRemover&) = delete;
  ProfileRemover& operator=(const ProfileRemover&) = delete;

  // Takes `dir` away at once and deletes it in the background. Deletes in place, on the
  // caller's thread, when it cannot be renamed or the remover has stopped.
  void Remove(const std::string& dir);
  // Blocks until nothing is queued or being deleted.
  void Wait();
  // Takes no more work in the background and lets the queue finish within `bound`. The
  // renamed trees still queued then are left on disk for a later process, logged, and
  // returned. Only the first call does anything.
  std::vector<std::string> Stop(std::chrono::milliseconds bound = kStopBound);

 private:
  void Loop();

  DeleteFn delete_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idleCv_;
  std::deque<std::string> queue_;  // under mu_
  bool busy_ = false;              // under mu_
  bool stop_ = false;              // under mu_
  std::thread thread_;             // started with the first queued tree; under mu_
};

// The remover browsers hand their temporary profiles to: the installed one while it
// lives, else one made on first use.
ProfileRemover& TemporaryProfileRemover();
void InstallProfileRemover(ProfileRemover* remover);

}  // namespace vorelink::browser_driver
