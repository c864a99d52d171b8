// The Chrome process wrapper with a stand-in program: what the browser's shutdown relies on.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "browser_driver/Browser.h"
#include "browser_driver/ChromeOptions.h"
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

// Renamed profiles of a process that ended abruptly are deleted by the next one; those of
// live processes, and profiles still in use, are not touched.
TEST(TemporaryProfiles, AbandonedOnesAreSwept) {
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  auto base = std::filesystem::temp_directory_path();
  auto tag = std::to_string(::getpid());
  auto abandoned = base / ("vorelink-chrome-t" + tag + ".trash-" + std::to_string(dead));
  auto live = base / ("vorelink-chrome-t" + tag + ".trash-1");
  auto inUse = base / ("vorelink-chrome-t" + tag);
  for (auto& dir : {abandoned, live, inUse}) {
    std::filesystem::create_directories(dir / "Default");
    std::ofstream(dir / "Default" / "Cookies") << "x";
  }
  RemoveAbandonedTemporaryProfiles();
  EXPECT_FALSE(std::filesystem::exists(abandoned));
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(inUse));
  std::filesystem::remove_all(live);
  std::filesystem::remove_all(inUse);
}

// Session profiles under chrome-data: a temporary one left by a crashed process goes; an
// account's profile (no mark) and one of a live process stay.
TEST(TemporaryProfiles, CrashLeftSessionProfilesGoAccountProfilesStay) {
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  auto base = std::filesystem::path(DefaultUserDataDir());
  auto tag = std::to_string(::getpid());
  auto crashed = base / ("keep_crashed-" + tag);
  auto account = base / ("keep_account-" + tag);
  auto running = base / ("keep_running-" + tag);
  for (auto& dir : {crashed, account, running}) {
    std::filesystem::create_directories(dir / "Default");
    std::ofstream(dir / "Default" / "Cookies") << "x";
  }
  std::ofstream(crashed / ".vorelink-temporary") << dead;
  std::ofstream(running / ".vorelink-temporary") << ::getppid();
  RemoveAbandonedTemporaryProfiles();
  EXPECT_FALSE(std::filesystem::exists(crashed));
  EXPECT_TRUE(std::filesystem::exists(account / "Default" / "Cookies"));
  EXPECT_TRUE(std::filesystem::exists(running));
  std::filesystem::remove_all(account);
  std::filesystem::remove_all(running);
}

}  // namespace
}  // namespace vorelink::browser_driver
