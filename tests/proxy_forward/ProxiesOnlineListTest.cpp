#include "proxy_forward/ProxiesOnlineList.h"

#include <gtest/gtest.h>

#include "ProxyTestKit.h"
#include "global/TimeFormat.h"

namespace {

using namespace proxytest;
using vorelink::global::Context;
using vorelink::global::NowUnix;
using vorelink::proxy_forward::ForwardOptions;
using vorelink::proxy_forward::ForwardServer;
using vorelink::proxy_forward::ProxiesOnlineList;
using vorelink::proxy_forward::ProxyServer;

// How a serving task ended, written by that task and read by the test.
struct End {
  std::mutex mu;
  std::string text;
  std::string Get() {
    std::lock_guard lock(mu);
    return text;
  }
};

// Registers a forwarder the way the proxy service does: its serving runs on a registry task.
std::shared_ptr<ForwardServer> StartServing(ProxiesOnlineList& reg, std::uint64_t id, std::int64_t expiredAt,
                                            std::shared_ptr<End> end) {
  ForwardOptions o;
  o.upstreamHost = "127.0.0.1";
  o.upstreamPort = 9;
  auto server = std::make_shared<ForwardServer>(o);
  EXPECT_TRUE(reg.SetProxyServer(id, ProxyServer{server, expiredAt}));
  reg.Go([server, end] {
    auto text = server->ListenAndServe().error().Error();
    std::lock_guard lock(end->mu);
    end->text = text;
  });
  EXPECT_TRUE(server->WaitListening(5s));
  return server;
}

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return cond();
}

TEST(ProxiesOnlineListTest, RegistersOnceAndDeletesByShuttingDown) {
  ProxiesOnlineList reg(Context::Background());
  auto end = std::make_shared<End>();
  auto server = StartServing(reg, 7, 0, end);
  auto again = reg.SetProxyServer(7, ProxyServer{});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Error(), "该服务已启动");
  EXPECT_TRUE(reg.HasProxyServer(7));
  EXPECT_EQ(reg.IDs(), std::vector<std::uint64_t>{7});

  int port = server->Port();
  EXPECT_TRUE(reg.DeleteProxyServer(7));
  EXPECT_FALSE(reg.HasProxyServer(7));
  EXPECT_LT(ConnectLoopback(port), 0) << "the port should no longer accept";
  EXPECT_TRUE(reg.DeleteProxyServer(7)) << "an absent ID is no error";
  EXPECT_TRUE(WaitUntil([&] { return end->Get() == "http: Server closed"; }, 2s)) << end->Get();
}

TEST(ProxiesOnlineListTest, SweeperStopsExpiredForwardersOnly) {
  ProxiesOnlineList reg(Context::Background(), 100ms);
  auto ends = std::vector{std::make_shared<End>(), std::make_shared<End>(), std::make_shared<End>()};
  StartServing(reg, 1, NowUnix() + 2, ends[0]);  // expires within two seconds
  StartServing(reg, 2, 0, ends[1]);              // never expires
  StartServing(reg, 3, NowUnix() + 3600, ends[2]);
  EXPECT_TRUE(WaitUntil([&] { return !reg.HasProxyServer(1); }, 4s));
  EXPECT_TRUE(reg.HasProxyServer(3));
  reg.SetProxyServer_ExpiredAt(3, NowUnix() - 1);
  reg.SetProxyServer_ExpiredAt(99, 1);  // absent: nothing happens
  EXPECT_TRUE(WaitUntil([&] { return !reg.HasProxyServer(3); }, 2s));
  EXPECT_TRUE(reg.HasProxyServer(2));
  EXPECT_FALSE(reg.HasProxyServer(99));
}

TEST(ProxiesOnlineListTest, EndOfItsContextStopsEveryForwarder) {
  auto ctx = Context::Background().WithCancel();
  auto reg = std::make_unique<ProxiesOnlineList>(ctx, 50ms);
  auto end = std::make_shared<End>();
  StartServing(*reg, 5, 0, end);
  ctx.Cancel();
  EXPECT_TRUE(WaitUntil([&] { return !reg->HasProxyServer(5); }, 2s));
  reg.reset();  // joins the sweeper and the serving task
  EXPECT_EQ(end->Get(), "http: Server closed");
}

}  // namespace

namespace {

// The process owner stops the registry before destroying it: in between, a late request
// must find it refusing new forwarders, and once it is gone the accessor must not serve it.
TEST(ProxiesOnlineListTest, StoppedRegistryRefusesAndTheAccessorLetsGoOfItWhenItGoes) {
  using vorelink::proxy_forward::InstallProxiesList;
  using vorelink::proxy_forward::ProxyOnlineList;
  auto& standIn = vorelink::proxy_forward::NewProxiesList(Context::Background());
  auto owned = std::make_unique<ProxiesOnlineList>(Context::Background(), 50ms);
  InstallProxiesList(owned.get());
  EXPECT_EQ(&ProxyOnlineList(), owned.get());
  auto end = std::make_shared<End>();
  StartServing(*owned, 4, 0, end);

  owned->Stop();
  EXPECT_FALSE(owned->HasProxyServer(4));
  EXPECT_EQ(end->Get(), "http: Server closed");  // joined by the stop, not later
  auto late = owned->SetProxyServer(8, ProxyServer{});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Error(), "代理服务已停止");
  EXPECT_FALSE(owned->Go([] {}));
  owned->Stop();  // a second stop (the owner's destructor after the end sequence) is harmless

  owned.reset();
  EXPECT_EQ(&ProxyOnlineList(), &standIn);
}

}  // namespace
