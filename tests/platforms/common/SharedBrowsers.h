#pragma once
// Browsers that serve many tests of a binary: a browser start costs more than most
// cases. A shared browser is handed out as a fresh profile would be: on about:blank, with
// the usual time-out, and with nothing the simulator's sites stored (cookies, storage).
// Tests that get one must not close it; a test that needs its own process (closing it,
// a visible window) starts its own. They all close once, after the last test.
//
// Between tests an idle shared browser is parked on about:blank: left on a simulator's
// login page it would keep polling for the simulated scan and could take the scan meant
// for the next test's own browser.
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser_driver/ChromeDriver.h"
#include "simulators/common/SimServer.h"

namespace vorelink::testing_platforms {

class SharedBrowsers : public ::testing::Environment {
 public:
  using DriverPtr = std::shared_ptr<browser_driver::ChromeDriver>;

  static SharedBrowsers& Get() {
    static auto* env = [] {
      auto* made = static_cast<SharedBrowsers*>(::testing::AddGlobalTestEnvironment(new SharedBrowsers));
      ::testing::UnitTest::GetInstance()->listeners().Append(new Parker(*made));
      return made;
    }();
    return *env;
  }

  // The browser in `slot`, started by `launch` when there is none (or it was closed
  // after all), with the sites of `sim` forgotten.
  DriverPtr HandOut(DriverPtr& slot, const simulators::SimServer& sim, const std::function<DriverPtr()>& launch) {
    if (!slot || slot->IsClosed()) {
      slot = launch();
      if (!slot) return nullptr;
      drivers_.push_back(slot);
    }
    used_.insert(slot.get());
    slot->SetTimeout(std::chrono::seconds(30));
    EXPECT_TRUE(slot->Navigate("about:blank"));
    auto cleared = slot->Execute("Network.clearBrowserCookies");
    EXPECT_TRUE(cleared.has_value()) << (cleared ? "" : cleared.error().Error());
    std::set<std::string> origins;
    for (const auto& [key, origin] : sim.Endpoints()) origins.insert(origin);
    for (const auto& origin : origins) {
      auto st = slot->Execute("Storage.clearDataForOrigin", {{"origin", origin}, {"storageTypes", "all"}});
      EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().Error());
    }
    return slot;
  }

  void TearDown() override {
    for (auto& driver : drivers_) driver->Close();
    drivers_.clear();
  }

 private:
  class Parker : public ::testing::EmptyTestEventListener {
   public:
    explicit Parker(SharedBrowsers& env) : env_(env) {}
    void OnTestEnd(const ::testing::TestInfo&) override { env_.Park(); }

   private:
    SharedBrowsers& env_;
  };

  // Only the browsers the test was handed: the others were parked after their last
  // test. Quietly: a browser that a test broke is started again at its next hand-out.
  void Park() {
    for (auto& driver : drivers_) {
      if (used_.contains(driver.get()) && !driver->IsClosed()) (void)driver->Navigate("about:blank");
    }
    used_.clear();
  }

  std::vector<DriverPtr> drivers_;
  std::set<const browser_driver::ChromeDriver*> used_;
};

// Registered before the tests run, so that its TearDown comes after the last one.
inline const bool kSharedBrowsersRegistered = (SharedBrowsers::Get(), true);

}  // namespace vorelink::testing_platforms
