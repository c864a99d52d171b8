#include "global/ProcessObjects.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "global/AppEnd.h"
#include "global/Context.h"

namespace vorelink::global {
namespace {

using namespace std::chrono_literals;

// What happened to the objects, in order; shared by every object of one test.
struct Journal {
  std::mutex mu;
  std::vector<std::string> lines;
  void Add(std::string line) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(line));
  }
};

struct Object {
  Journal& journal;
  std::string name;
  ~Object() { journal.Add("destroy " + name); }
};

sErr::Result<Object*> StartObject(ProcessObjects& objects, Journal& journal, const std::string& name) {
  return objects.Start<Object>(
      name, [&] { return std::make_unique<Object>(journal, name); },
      [&journal](Object& o) { journal.Add("stop " + o.name); });
}

using Lines = std::vector<std::string>;

TEST(ProcessObjects, StopsInReverseOnceThenDestroysInReverse) {
  Journal journal;
  {
    ProcessObjects objects;
    for (const char* name : {"registry", "tasks", "scheduler"}) ASSERT_TRUE(StartObject(objects, journal, name));
    objects.Stop();
    EXPECT_EQ(journal.lines, (Lines{"stop scheduler", "stop tasks", "stop registry"}));
    objects.Stop();
    EXPECT_EQ(journal.lines.size(), 3u);
    // A stopped owner starts nothing more, and does not even make the object.
    bool made = false;
    auto late = objects.Start<Object>(
        "late", [&] { made = true; return std::make_unique<Object>(journal, "late"); }, [](Object&) {});
    EXPECT_FALSE(late);
    EXPECT_FALSE(made);
    // Stopped objects stay reachable until the owner goes.
    EXPECT_EQ(journal.lines.size(), 3u);
  }
  EXPECT_EQ(journal.lines, (Lines{"stop scheduler", "stop tasks", "stop registry", "destroy scheduler",
                                  "destroy tasks", "destroy registry"}));
}

TEST(ProcessObjects, AFailedStartHalfWayStopsOnlyWhatStarted) {
  Journal journal;
  {
    ProcessObjects objects;
    ASSERT_TRUE(StartObject(objects, journal, "registry"));
    ASSERT_TRUE(StartObject(objects, journal, "tasks"));
    bool stoppedFailed = false;
    auto failed = objects.Start<Object>(
        "scheduler", []() -> sErr::Result<std::unique_ptr<Object>> { return sErr::Fail("cannot add job"); },
        [&](Object&) { stoppedFailed = true; });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Error(), "cannot add job");
    // A make that answers nothing is a failure too, not a null object to stop later.
    EXPECT_FALSE(objects.Start<Object>("empty", [] { return std::unique_ptr<Object>(); }, [](Object&) {}));
    // No explicit Stop(): the owner's destructor is the end of a start-up that gave up.
    EXPECT_FALSE(stoppedFailed);
  }
  EXPECT_EQ(journal.lines, (Lines{"stop tasks", "stop registry", "destroy tasks", "destroy registry"}));
}

TEST(ProcessObjects, StopFromTwoThreadsRunsEachStopOnceAndBothWaitForIt) {
  Journal journal;
  ProcessObjects objects;
  ASSERT_TRUE(StartObject(objects, journal, "registry"));
  ASSERT_TRUE(objects.Start<Object>(
      "tasks", [&] { return std::make_unique<Object>(journal, "tasks"); },
      [&](Object& o) {
        std::this_thread::sleep_for(200ms);  // a group joining its last task
        journal.Add("stop " + o.name);
      }));
  auto stopAndLook = [&](std::size_t& seen) {
    objects.Stop();
    std::lock_guard lock(journal.mu);
    seen = journal.lines.size();
  };
  std::size_t seenA = 0, seenB = 0;
  std::thread a([&] { stopAndLook(seenA); });
  std::thread b([&] { stopAndLook(seenB); });
  a.join();
  b.join();
  EXPECT_EQ(journal.lines, (Lines{"stop tasks", "stop registry"}));
  EXPECT_EQ(seenA, 2u);
  EXPECT_EQ(seenB, 2u);
}

// A stop that throws must not keep the objects started before it running.
TEST(ProcessObjects, AThrowingStopDoesNotSkipTheRest) {
  Journal journal;
  ProcessObjects objects;
  ASSERT_TRUE(StartObject(objects, journal, "registry"));
  ASSERT_TRUE(objects.Start<Object>(
      "tasks", [&] { return std::make_unique<Object>(journal, "tasks"); },
      [](Object&) { throw std::runtime_error("join failed"); }));
  objects.Stop();
  EXPECT_EQ(journal.lines, (Lines{"stop registry"}));
}

struct Server : ShutdownTarget {
  Journal& journal;
  explicit Server(Journal& j) : journal(j) {}
  void Shutdown(Clock::time_point) override { journal.Add("server shutdown"); }
};

// Cancels the process context: keep it the last test of this program.
TEST(ProcessObjects, TheEndSequenceStopsTheInstalledOwnerAfterTheServer) {
  Journal journal;
  ProcessObjects objects;
  SetAppEndObjects(&objects);
  auto ctx = GetGlobalCtx();
  ASSERT_TRUE(objects.Start<Object>(
      "tasks", [&] { return std::make_unique<Object>(journal, "tasks"); },
      [&](Object& o) { journal.Add(std::string(ctx.Done() ? "cancelled, " : "live, ") + "stop " + o.name); }));
  Server server(journal);
  HandleAppEndFunc(&server);
  EXPECT_EQ(journal.lines, (Lines{"server shutdown", "cancelled, stop tasks"}));
}

}  // namespace
}  // namespace vorelink::global
