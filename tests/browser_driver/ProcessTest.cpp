// The Chrome process wrapper with a stand-in program: what the browser's shutdown relies on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "browser_driver/ChromeProcess.h"

namespace vorelink::browser_driver {
namespace {

using namespace std::chrono_literals;

// The browser frees its connection right after destroying the process: the exit report,
// which uses that connection, must have finished by then even when its thread was slow.
TEST(ChromeProcess, DestructionWaitsForASlowExitReport) {
  for (int round = 0; round < 3; ++round) {
    std::unique_ptr<Transport> transport;
    auto proc = ChromeProcess::Launch("/bin/sh", {"-c", "exit 0"}, &transport);
    ASSERT_TRUE(proc) << proc.error().Error();
    std::atomic<bool> reportDone{false};
    (*proc)->SetOnExit([&] {
      std::this_thread::sleep_for(150ms);
      reportDone = true;
    });
    ASSERT_TRUE((*proc)->WaitExit(10s));
    EXPECT_TRUE((*proc)->Exited());
    proc->reset();
    EXPECT_TRUE(reportDone.load()) << "round " << round;
  }
}

// The last owner of the process may be dropped by the exit report itself.
TEST(ChromeProcess, ExitReportMayEndItsOwnProcessObject) {
  std::unique_ptr<Transport> transport;
  auto proc = ChromeProcess::Launch("/bin/sh", {"-c", "sleep 0.2"}, &transport);
  ASSERT_TRUE(proc);
  std::shared_ptr<ChromeProcess> shared(std::move(*proc));
  std::atomic<bool> ended{false};
  auto holder = std::make_shared<std::shared_ptr<ChromeProcess>>(shared);
  shared->SetOnExit([holder, &ended] {
    holder->reset();
    ended = true;
  });
  shared.reset();  // the report now holds the only reference
  for (int i = 0; i < 250 && !ended; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(ended.load());
}

}  // namespace
}  // namespace vorelink::browser_driver
