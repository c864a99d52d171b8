// Closing a driver while listener calls and the tasks they start are in flight. Built
// under both sanitizers: what it guards against is use of freed state and data races.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "browser_driver/ChromeDriver.h"
#include "TestSite.h"

namespace vorelink::browser_driver {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<ChromeDriver> Launch() {
  auto o = std::make_shared<ChromeOptions>();
  o->Headless = true;
  o->Timeout = 90s;  // start-up on a loaded machine
  auto d = ChromeDriver::NewChromeDriver(o);
  if (!d) {
    ADD_FAILURE() << d.error().Error();
    return nullptr;
  }
  o->Timeout = 10s;
  return std::shared_ptr<ChromeDriver>(std::move(*d));
}

bool Gone(int pid) {
  for (int i = 0; i < 250; ++i) {
    if (::kill(pid, 0) != 0 && ::kill(-pid, 0) != 0) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Closing, killing or dropping a driver while its page keeps fetching: listener calls
// and the tasks they start (which hold the driver only weakly, as the adapters do) race
// the close. Nothing may touch freed state, hang, or leave a process behind.
TEST(ChromeDriverLife, CloseRacesListenersAndTheirTasks) {
  testing::TestSite site({{"/busy", R"(<script>
    for (let i = 0; i < 4; i++) (async () => { for (;;) { try { await (await fetch('/api/user')).text(); } catch (e) {} } })();
  </script>)"}});
  enum Mode { kCloseThenDrop, kKillThenDrop, kDropOpen };
  for (int round = 0; round < 6; ++round) {
    const auto mode = static_cast<Mode>(round % 3);
    auto d = Launch();
    ASSERT_TRUE(d);
    const int pid = d->Pid();
    ASSERT_TRUE(d->Navigate(site.Url("/busy")));

    std::mutex mu;
    std::vector<std::thread> tasks;
    std::atomic<int> responses{0};
    std::weak_ptr<ChromeDriver> weak = d;
    auto spawn = [&mu, &tasks, weak](std::string requestId) {
      std::lock_guard lock(mu);
      tasks.emplace_back([weak, requestId] {
        if (auto driver = weak.lock()) (void)driver->GetResponseBody(requestId);
      });
    };
    ASSERT_TRUE(d->ListenTarget([&, spawn](const Event& e, const global::Context&) {
      if (e.Method != "Network.responseReceived") return;
      responses++;
      spawn(e.Params.value("requestId", ""));
    }));
    auto [ch, cancel] = d->ListenRespReturnChan([spawn](const global::Context&, const ErrChannel& out, const Event& e) {
      spawn(e.Params.value("requestId", ""));
      out->TrySend(sErr::SErr());
    });
    for (int i = 0; i < 200 && responses < 20; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GE(responses.load(), 20) << "round " << round;

    switch (mode) {
      case kCloseThenDrop:
        d->Close_IF_RemoveUserDdata();
        d.reset();
        break;
      case kKillThenDrop:
        ::kill(pid, SIGKILL);
        d.reset();
        break;
      case kDropOpen:
        d.reset();
        break;
    }
    cancel();
    // Tasks may still hold the driver; the last of them ends it.
    std::vector<std::thread> started;
    for (;;) {
      {
        std::lock_guard lock(mu);
        if (tasks.empty()) break;
        started.swap(tasks);
      }
      for (auto& t : started) t.join();
      started.clear();
    }
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(Gone(pid)) << "round " << round;
  }
}


}  // namespace
}  // namespace vorelink::browser_driver
