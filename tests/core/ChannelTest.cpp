#include "global/Channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace vorelink::global {
namespace {

using namespace std::chrono_literals;

TEST(Channel, BoundedSendAndReceive) {
  Channel<int> ch(1);
  auto ctx = Context::Background();
  EXPECT_TRUE(ch.TrySend(1));
  EXPECT_FALSE(ch.TrySend(2));  // full: dropped, never blocks
  EXPECT_EQ(ch.Receive(ctx, 1s), 1);
  EXPECT_EQ(ch.Receive(ctx, 20ms), std::nullopt);  // timed out

  Channel<std::string> two(2);
  EXPECT_TRUE(two.TrySend("a"));
  EXPECT_TRUE(two.TrySend("b"));
  EXPECT_EQ(two.Receive(ctx, 1s), "a");
  EXPECT_EQ(two.Receive(ctx, 1s), "b");
}

TEST(Channel, WaitersWakeOnSendCloseAndCancel) {
  auto background = Context::Background();
  {
    Channel<int> ch(1);
    std::thread sender([&] {
      std::this_thread::sleep_for(20ms);
      ch.TrySend(7);
    });
    EXPECT_EQ(ch.Receive(background, 10s), 7);
    sender.join();
  }
  {
    Channel<int> ch(1);
    std::thread closer([&] {
      std::this_thread::sleep_for(20ms);
      ch.Close();
    });
    auto start = Clock::now();
    EXPECT_EQ(ch.Receive(background, 10s), std::nullopt);
    EXPECT_LT(Clock::now() - start, 5s);
    closer.join();
    EXPECT_FALSE(ch.TrySend(1));  // closed
  }
  {
    Channel<int> ch(1);
    auto ctx = background.WithCancel();
    std::thread canceller([&] {
      std::this_thread::sleep_for(20ms);
      ctx.Cancel();
    });
    auto start = Clock::now();
    EXPECT_EQ(ch.Receive(ctx, 10s), std::nullopt);
    EXPECT_LT(Clock::now() - start, 5s);
    canceller.join();
  }
}

TEST(Channel, CanBeFreedRightAfterAReceiveThatRacedACancel) {
  // The cancelling thread is still busy with an earlier callback when Receive gives up and
  // the channel is freed; the channel's own wake-up callback must not run after that.
  auto ctx = Context::Background().WithCancel();
  ctx.OnCancel([] { std::this_thread::sleep_for(100ms); });
  auto ch = std::make_unique<Channel<int>>(1);
  std::thread canceller([&] {
    std::this_thread::sleep_for(2ms);
    ctx.Cancel();
  });
  EXPECT_EQ(ch->Receive(ctx, 30ms), std::nullopt);
  ch.reset();
  canceller.join();
}

}  // namespace
}  // namespace vorelink::global
