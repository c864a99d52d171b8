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
#include "browser_driver/ChromeDriver.h"
#include "browser_driver/ChromeProcess.h"
#include "logs/Logs.h"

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
  auto base = std::filesystem::path(TemporaryProfilesDir());
  std::filesystem::create_directories(base);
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

// The shared temporary folder is everyone's: an entry that looks like a profile abandoned
// by a dead process may have been planted there by another local user, and is not ours
// to delete.
TEST(TemporaryProfiles, TheSharedTemporaryFolderIsLeftAlone) {
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  auto planted = std::filesystem::temp_directory_path() /
                 ("vorelink-chrome-planted" + std::to_string(::getpid()) + ".trash-" + std::to_string(dead));
  std::filesystem::create_directories(planted / "Default");
  RemoveAbandonedTemporaryProfiles();
  EXPECT_TRUE(std::filesystem::exists(planted / "Default"));
  std::filesystem::remove_all(planted);
}

std::size_t ThreadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A browser that ends at launch (here a stand-in that complains and exits 1, as Chrome
// does on a profile it cannot use) is a failed start in the user's words, with its last
// lines of output escaped in the log, and nothing of the attempt is left: no profile made
// for it, no process, no thread. A profile that is kept stays.
TEST(BrowserLaunch, ABrowserThatDiesAtLaunchSaysSoAndLeavesNothing) {
  namespace fs = std::filesystem;
  std::string scratch = (fs::temp_directory_path() / "vorelink-fake-chrome-XXXXXX").string();
  ASSERT_NE(::mkdtemp(scratch.data()), nullptr);
  const fs::path dir = scratch;
  const auto fake = dir / "chrome";
  std::ofstream(fake) << R"SH(#!/bin/sh
for a in "$@"; do case "$a" in --user-data-dir=*) printf '%s' "${a#--user-data-dir=}" > "$(dirname "$0")/profile";; esac; done
i=1; while [ $i -le 30 ]; do echo "early line $i" >&2; i=$((i+1)); done
printf 'ERROR: profile in use \033[31mby another browser\033[0m\n' >&2
printf 'last words' >&2
exit 1
)SH";
  fs::permissions(fake, fs::perms(0755));
  ASSERT_TRUE(logs::OpenLogFile((dir / "vorelink.log").string()));

  struct Case {
    const char* name;
    std::string profile;  // empty: the browser makes a temporary one
    bool keep;
  };
  const Case cases[] = {
      {"temporary profile", "", false},
      {"named temporary profile", (dir / "session").string(), false},
      {"kept profile", (dir / "account").string(), true},
  };
  std::size_t threads = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = std::make_shared<ChromeOptions>();
    o->Headless = true;
    o->ExecPath = fake.string();
    o->UserDataDir = c.profile;
    o->KeepUserDataDir = c.keep;
    o->Timeout = 20s;
    auto d = NewChromeDriver(o);
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().Error().starts_with("浏览器启动失败")) << d.error().Error();
    EXPECT_NE(d.error().Error().find("退出码 1"), std::string::npos) << d.error().Error();
    EXPECT_EQ(d.error().Error().find("Protocol error"), std::string::npos) << d.error().Error();
    WaitTemporaryProfilesRemoved();
    const auto used = ReadAll(dir / "profile");
    ASSERT_FALSE(used.empty());
    if (c.profile.empty()) {
      EXPECT_EQ(fs::path(used).parent_path(), fs::path(TemporaryProfilesDir()));
      EXPECT_EQ(fs::status(TemporaryProfilesDir()).permissions() & fs::perms::mask, fs::perms::owner_all);
    }
    EXPECT_EQ(fs::exists(used), c.keep) << used;
    for (const auto& entry : fs::directory_iterator(fs::path(used).parent_path())) {
      auto name = entry.path().filename().string();
      EXPECT_TRUE(name == fs::path(used).filename() || !name.starts_with(fs::path(used).filename().string()))
          << entry.path();
    }
    fs::remove(dir / "profile");
    // The first attempt may start the profile remover's thread, which stays.
    if (threads == 0) threads = ThreadCount();
    else EXPECT_EQ(ThreadCount(), threads);
  }
  logs::CloseFile();

  const auto log = ReadAll(dir / "vorelink.log");
  EXPECT_NE(log.find("浏览器启动失败"), std::string::npos) << log;
  EXPECT_NE(log.find("chrome> last words"), std::string::npos) << log;
  EXPECT_NE(log.find("chrome> ERROR: profile in use \\x1b[31mby another browser\\x1b[0m"), std::string::npos) << log;
  // The last 20 lines: the 13th of the 30 early ones is the first kept.
  EXPECT_NE(log.find("chrome> early line 13\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("chrome> early line 12\n"), std::string::npos) << "more than the last lines: " << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << "unescaped output";
  fs::remove_all(dir);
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
