#include "browser_driver/ProfileRemover.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace vorelink::browser_driver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A scratch folder holding small profile-like trees, gone with the test.
struct Scratch {
  fs::path root = fs::temp_directory_path() / ("vorelink-remover-test-" + std::to_string(::getpid()));
  Scratch() { fs::create_directories(root); }
  ~Scratch() { fs::remove_all(root); }
  std::string Tree(const std::string& name) const {
    auto dir = root / name;
    fs::create_directories(dir / "Default");
    std::ofstream(dir / "Default" / "Cookies") << "x";
    return dir.string();
  }
  std::string Trashed(const std::string& dir) const {
    return dir + std::string(kRemovedProfileMark) + std::to_string(::getpid());
  }
};

// Holds every deletion until opened; the deletions it has seen, in order.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::vector<std::string> seen;
  ProfileRemover::DeleteFn Fn() {
    return [this](const std::string& dir) {
      std::unique_lock lock(mu);
      seen.push_back(dir);
      cv.notify_all();
      cv.wait(lock, [&] { return open; });
      fs::remove_all(dir);
    };
  }
  void WaitSeen(std::size_t n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return seen.size() >= n; });
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(ProfileRemover, PathIsGoneAtOnceAndStopFinishesTheQueue) {
  Scratch scratch;
  std::vector<std::string> dirs;
  for (const char* name : {"a", "b", "c"}) dirs.push_back(scratch.Tree(name));
  ProfileRemover remover;
  for (const auto& dir : dirs) {
    remover.Remove(dir);
    EXPECT_FALSE(fs::exists(dir)) << dir;  // renamed away before Remove returns
  }
  EXPECT_TRUE(remover.Stop(5s).empty());
  for (const auto& dir : dirs) EXPECT_FALSE(fs::exists(scratch.Trashed(dir))) << dir;

  // After the stop nothing waits in a queue: the tree is deleted in place.
  auto late = scratch.Tree("late");
  remover.Remove(late);
  EXPECT_FALSE(fs::exists(late));
  EXPECT_FALSE(fs::exists(scratch.Trashed(late)));
  EXPECT_TRUE(remover.Stop(5s).empty());
}

TEST(ProfileRemover, StopPastItsBoundLeavesTheRestOnDiskAndSaysWhich) {
  Scratch scratch;
  Gate gate;
  auto a = scratch.Tree("a"), b = scratch.Tree("b"), c = scratch.Tree("c");
  {
    ProfileRemover remover(gate.Fn());
    for (const auto& dir : {a, b, c}) remover.Remove(dir);
    gate.WaitSeen(1);  // "a" is being deleted and will not finish before the bound
    auto left = remover.Stop(50ms);
    EXPECT_EQ(left, (std::vector<std::string>{scratch.Trashed(b), scratch.Trashed(c)}));
    // Left under their renamed names, which a later process's first launch sweeps.
    for (const auto& dir : left) EXPECT_TRUE(fs::exists(dir)) << dir;
    EXPECT_TRUE(remover.Stop(50ms).empty());
    gate.Open();
  }  // the destructor waits for "a" only
  EXPECT_EQ(gate.seen, std::vector<std::string>{scratch.Trashed(a)});
  EXPECT_FALSE(fs::exists(scratch.Trashed(a)));
}

TEST(ProfileRemover, InstalledRemoverServesWhileItLives) {
  auto* fallback = &TemporaryProfileRemover();
  {
    ProfileRemover owned;
    InstallProfileRemover(&owned);
    EXPECT_EQ(&TemporaryProfileRemover(), &owned);
  }
  EXPECT_EQ(&TemporaryProfileRemover(), fallback);
}

}  // namespace
}  // namespace vorelink::browser_driver
