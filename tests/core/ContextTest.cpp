/*
 * Checks how cancellation and deadlines travel through a tree of contexts: down to descendants,
 * never up to a parent or across to a sibling. The tests look at both ways of noticing the end, by
 * asking or waiting and by callback, and at which of the two error texts a context reports. The
 * last test uses the process-wide context, which is shared state, so it resets it before taking
 * one.
 */
#include "global/Context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace vorelink::global {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesEveryDescendantButNotTheParent) {
  auto root = Context::Background();
  auto child = root.WithCancel();
  // The hour is far beyond the test's run, so only the parent's cancel can end this context, and
  // its error must say canceled rather than deadline exceeded.
  auto grandchild = child.WithTimeout(1h);
  auto sibling = root.WithCancel();

  child.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_EQ(grandchild.Err().Error(), "context canceled");
  EXPECT_FALSE(root.Done());
  EXPECT_FALSE(sibling.Done());
  EXPECT_TRUE(root.Err().Empty());

  root.Cancel();
  EXPECT_TRUE(sibling.Done());
  child.Cancel();  // a second cancel changes nothing
  EXPECT_EQ(child.Err().Error(), "context canceled");
}

TEST(Context, DeadlineFiresOnCancelWithoutPolling) {
  auto ctx = Context::Background().WithTimeout(50ms);
  std::promise<void> fired;
  // Nothing else touches ctx while the future waits, so the deadline has to fire the callback by
  // itself. A second run would throw, since a promise can be set only once.
  ctx.OnCancel([&] { fired.set_value(); });
  ASSERT_EQ(fired.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(ctx.Err().Error(), "context deadline exceeded");

  // A child's own deadline cannot outlive its parent's.
  auto parent = Context::Background().WithTimeout(50ms);
  auto child = parent.WithTimeout(1h);
  ASSERT_TRUE(child.Deadline().has_value());
  // The child asked for an hour but its parent ends in 50 ms, so the earlier of the two has to
  // win.
  EXPECT_LE(*child.Deadline(), *parent.Deadline());
  EXPECT_TRUE(child.WaitFor(5s));
  EXPECT_EQ(child.Err().Error(), "context deadline exceeded");
}

TEST(Context, ChildOfADoneParentIsBornDone) {
  auto parent = Context::Background().WithCancel();
  parent.Cancel();
  auto child = parent.WithCancel();
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(child.Err().Error(), "context canceled");

  bool ran = false;
  child.OnCancel([&] { ran = true; });  // runs at once on a done context
  // A plain bool is enough because the callback must have finished before OnCancel returns.
  EXPECT_TRUE(ran);

  auto expired = Context::Background().WithDeadline(Clock::now() - 1s);
  EXPECT_TRUE(expired.Done());
  // The new child takes over its parent's reason, so it reports the deadline although nobody
  // cancelled it.
  EXPECT_EQ(expired.WithCancel().Err().Error(), "context deadline exceeded");
}

TEST(Context, WaitsSleepsAndRemovedCallbacks) {
  auto ctx = Context::Background().WithCancel();
  // The two waits answer in opposite senses: WaitFor is true when the context ended, Sleep is true
  // when the full time passed undisturbed.
  EXPECT_FALSE(ctx.WaitFor(20ms));
  EXPECT_TRUE(ctx.Sleep(1ms));

  std::atomic<int> calls{0};
  auto handle = ctx.OnCancel([&] { ++calls; });
  ctx.OnCancel([&] { ++calls; });
  ctx.RemoveOnCancel(handle);

  std::thread canceller([&] {
    std::this_thread::sleep_for(30ms);
    ctx.Cancel();
  });
  auto start = Clock::now();
  EXPECT_FALSE(ctx.Sleep(10s));  // cut short by the cancel
  EXPECT_LT(Clock::now() - start, 5s);
  // The sleeper can wake before the cancelling thread is through. Joining it first makes the count
  // final: 1, from the callback that was not removed.
  canceller.join();
  EXPECT_EQ(calls.load(), 1);
}

TEST(Context, ResetGlobalCtxLeavesOldTakersCancelled) {
  ResetGlobalCtx();
  auto before = GetGlobalCtx();
  auto derived = before.WithCancel();
  CancelGlobalCtx();
  ResetGlobalCtx();
  auto after = GetGlobalCtx();

  EXPECT_TRUE(before.Done());
  EXPECT_TRUE(derived.Done());
  EXPECT_FALSE(after.Done());
  EXPECT_FALSE(after.WithCancel().Done());

  // Reset alone does not cancel whoever holds the previous context.
  ResetGlobalCtx();
  EXPECT_FALSE(after.Done());
  EXPECT_FALSE(GetGlobalCtx().Done());
}

}  // namespace
}  // namespace vorelink::global
