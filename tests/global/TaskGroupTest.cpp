#include "global/TaskGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

namespace vorelink::global {
namespace {

using namespace std::chrono_literals;

TEST(TaskGroup, JoinsWhatItStartedAndRefusesOnceStopped) {
  std::atomic<int> ran{0};
  TaskGroup group("test task");
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(group.Spawn([&] {
      std::this_thread::sleep_for(1ms);
      ++ran;
    }));
  }
  // A task that throws ends alone; the others and the process go on.
  ASSERT_TRUE(group.Spawn([] { throw std::runtime_error("boom"); }));
  group.JoinAll();
  EXPECT_EQ(ran.load(), 50);

  // JoinAll does not stop the group; StopAndJoin does, for good.
  ASSERT_TRUE(group.Spawn([&] { ++ran; }));
  group.StopAndJoin();
  EXPECT_EQ(ran.load(), 51);
  EXPECT_FALSE(group.Spawn([&] { ++ran; }));
  group.StopAndJoin();
  EXPECT_EQ(ran.load(), 51);
}

TEST(TaskGroup, ATaskMayStopItsOwnGroup) {
  auto group = std::make_unique<TaskGroup>();
  std::atomic<bool> stopped{false};
  ASSERT_TRUE(group->Spawn([&] {
    group->StopAndJoin();  // must neither deadlock nor throw on joining itself
    stopped = true;
  }));
  for (int i = 0; i < 500 && !stopped; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(group->Spawn([] {}));
}

}  // namespace
}  // namespace vorelink::global
