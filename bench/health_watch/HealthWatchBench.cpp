// Cost of the session health watch with 200 accounts and 200 waiting tasks.
//
// 1. A simulated day: the watch's pass every 30 s, as the scheduler runs it, on a moved
//    clock, with a checker that only counts. Printed: browser launches per hour (the
//    first hour, when every account is new to the watch, and the rest of the day) and the
//    most browsers open at once.
// 2. Real checks: passes with the real login check (the DouYin adapter's login probe on
//    the account's profile against the local simulator), first on the watch's check
//    browser (the headless shell when one is installed beside the browser), then, as the
//    reference, on the browser that publishes. Memory (PSS) of this process and every
//    browser process it started is sampled throughout. Printed for each: time per check,
//    idle, peak and peak above idle, the private part of the same tree and the most
//    browsers alive at once; then the ratios check / reference and the watch's ratio to
//    the goal (300 MiB above idle, one browser at a time). PSS splits the pages of
//    Chromium's code and resources among every process that maps them, including any
//    other Chromium on the machine: with other browsers running the PSS figures drop (by
//    up to a third on a busy machine) while the private figure hardly moves. Compare PSS
//    on a quiet machine only.
//
// Run by hand: build/bench/health_watch/bench_health_watch [accounts] [real checks] [browser]
// where [browser] is the "chromeExecPath" setting (default: none, the first Chrome on PATH).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/Config.h"
#include "global/TimeFormat.h"
#include "migrates/Migrates.h"
#include "orm/Db.h"
#include "repositories/ChromeDataRepoGorm.h"
#include "repositories/MediaAccountRepoGorm.h"
#include "repositories/MediaReleaseTasksRepoGorm.h"
#include "repositories/SettingsRepoGorm.h"
#include "services/MediaAccountService.h"
#include "services/SessionHealthWatch.h"
#include "services/SettingsService.h"
#include "simulators/douyin/DouYinSimulator.h"

namespace fs = std::filesystem;
using namespace vorelink;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kUser = 1;

template <class R>
void Must(const R& st, const char* what) {
  if (!st) {
    std::fprintf(stderr, "%s: %s\n", what, st.error().Error().c_str());
    std::exit(1);
  }
}

// Proportional set size and private memory of a process in KiB (0 when it is gone).
struct Memory {
  std::uint64_t pssKiB = 0;
  std::uint64_t privateKiB = 0;
};
Memory ProcessMemory(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  Memory m;
  while (in >> key) {
    std::uint64_t value = 0;
    if (key == "Pss:" || key == "Private_Clean:" || key == "Private_Dirty:") {
      in >> value;
      (key == "Pss:" ? m.pssKiB : m.privateKiB) += value;
    }
    in.ignore(4096, '\n');
  }
  return m;
}

// This process and every process below it; the browsers among them (main processes).
struct Tree {
  std::uint64_t pssKiB = 0;
  std::uint64_t privateKiB = 0;
  int browsers = 0;
};
Tree SampleTree() {
  std::map<int, int> parent;
  std::map<int, std::string> cmd;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const auto name = e.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    int pid = std::atoi(name.c_str());
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    std::sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid);
    parent[pid] = ppid;
    std::ifstream c(e.path() / "cmdline", std::ios::binary);
    cmd[pid] = std::string(std::istreambuf_iterator<char>(c), std::istreambuf_iterator<char>());
  }
  const int self = ::getpid();
  Tree t;
  for (const auto& [pid, ppid] : parent) {
    int p = pid;
    bool mine = false;
    for (int hops = 0; hops < 64 && p > 1; ++hops) {
      if (p == self) {
        mine = true;
        break;
      }
      p = parent.contains(p) ? parent[p] : 0;
    }
    if (!mine) continue;
    const auto m = ProcessMemory(pid);
    t.pssKiB += m.pssKiB;
    t.privateKiB += m.privateKiB;
    // A browser's main process is the one started with our pipe (helpers such as the
    // crash handler carry no such switch). The launcher script of a distribution package
    // briefly forks shells that carry the same command line: only the topmost counts.
    auto isMain = [&cmd](int p) {
      const auto it = cmd.find(p);
      return it != cmd.end() && it->second.find("--remote-debugging-pipe") != std::string::npos &&
             it->second.find("--type=") == std::string::npos;
    };
    if (isMain(pid) && !isMain(parent[pid])) ++t.browsers;
  }
  return t;
}

void Seed(const orm::Handle& db, int accounts, const fs::path& profiles, std::int64_t due) {
  for (int i = 0; i < accounts; ++i) {
    model::ChromeData data;
    data.UserDirPath = (profiles / ("keep_" + std::to_string(i))).string();
    fs::create_directories(data.UserDirPath);
    Must(repositories::ChromeDataRepoGorm(db).Create(data), "session");
    model::MediaAccount a;
    a.UserID = kUser;
    a.MediaType = "DouYin";
    a.MediaUniqueID = "dy-" + std::to_string(i);
    a.UniqueID = "cloud-" + std::to_string(i);
    a.MediaNickName = "账户" + std::to_string(i);
    a.ChromeDataID = data.ID;
    Must(repositories::MediaAccountRepoGorm(db).Create(a), "account");
    model::MediaReleaseTasks t;
    t.UserID = kUser;
    t.MediaAccountID = a.ID;
    t.MediaType = "DouYin";
    t.Title = "任务" + std::to_string(i);
    t.ExecPath = ".";
    t.StartAt = due;
    t.NextExecAt = due;
    // A quarter rests after its daily limit and resumes at a time of its own.
    if (i % 4 == 0) {
      t.Status = model::kTaskStatusSysStop;
      t.DayTime = (i * 431) % 86400;
      t.DayLastTime = global::NowUnix() - 86400 * 2;  // resumes each day at its day time
    }
    Must(repositories::MediaReleaseTasksRepoGorm(db).Create(t), "task");
  }
}

struct RealRun {
  int done = 0;
  double seconds = 0;
  Tree idle;
  std::uint64_t peakPss = 0;
  std::uint64_t peakPrivate = 0;
  int mostBrowsers = 0;
  double PerCheck() const { return done ? seconds / done : 0.0; }
  double AboveMiB() const { return (static_cast<double>(peakPss) - static_cast<double>(idle.pssKiB)) / 1024.0; }
  double PrivateAboveMiB() const {
    return (static_cast<double>(peakPrivate) - static_cast<double>(idle.privateKiB)) / 1024.0;
  }
};

// `checks` passes of a watch whose checks open the account's session in `browser`, with
// the memory of this process and its browsers sampled every 20 ms.
RealRun RealChecks(const orm::Handle& db, int checks, services::SessionBrowser browser) {
  services::ResetSessionHealthChecks();
  RealRun run;
  run.idle = SampleTree();
  run.peakPss = run.idle.pssKiB;
  run.peakPrivate = run.idle.privateKiB;
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      auto t = SampleTree();
      run.peakPss = std::max(run.peakPss, t.pssKiB);
      run.peakPrivate = std::max(run.peakPrivate, t.privateKiB);
      run.mostBrowsers = std::max(run.mostBrowsers, t.browsers);
      std::this_thread::sleep_for(20ms);
    }
  });
  services::SessionHealthWatch watch(db, [&](model::MediaAccount& a) {
    return services::MediaAccountService(db).LoginOK(a, false, browser);
  });
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < checks; ++i) {
    if (watch.RunOnce(kUser) != 0) ++run.done;
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  sampling = false;
  sampler.join();
  return run;
}

void Print(const char* name, const RealRun& run) {
  std::printf("%s: %d real checks in %.1f s (%.2f s each)\n", name, run.done, run.seconds, run.PerCheck());
  std::printf("  PSS of this process and its browsers: idle %.1f MiB, peak %.1f MiB, above idle %.1f MiB\n",
              run.idle.pssKiB / 1024.0, run.peakPss / 1024.0, run.AboveMiB());
  std::printf("  private (the part no other program shares): idle %.1f MiB, peak %.1f MiB, above idle %.1f MiB\n",
              run.idle.privateKiB / 1024.0, run.peakPrivate / 1024.0, run.PrivateAboveMiB());
  std::printf("  browsers alive at once: %d\n", run.mostBrowsers);
}

}  // namespace

int main(int argc, char** argv) {
  const int accounts = argc > 1 ? std::atoi(argv[1]) : 200;
  const int realChecks = argc > 2 ? std::atoi(argv[2]) : 12;
  const std::string browser = argc > 3 ? argv[3] : "";
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  if (!std::getenv("VORELINK_PAGE_SLEEP_SCALE")) ::setenv("VORELINK_PAGE_SLEEP_SCALE", "0.05", 1);
  const fs::path dir = fs::temp_directory_path() / ("vorelink-bench-watch-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);

  simulators::douyin::DouYinSimulator sim;
  if (!sim.Start()) {
    std::fprintf(stderr, "simulator did not start\n");
    return 1;
  }
  sim.WriteConfigFile((dir / "vorelink.json").string());
  Must(config::LoadConfigFile((dir / "vorelink.json").string()), "config");
  Must(orm::SetSqliteDB((dir / "vorelink.db").string(), orm::LogLevel::Silent), "db");
  auto db = orm::GetDb();
  Must(migrates::RunMigrations(db), "migrations");
  if (!browser.empty()) {
    model::Settings row;
    row.Key = "chromeExecPath";
    row.Value = browser;
    Must(repositories::SettingsRepoGorm(db).Create(row), "browser setting");
  }
  Must(services::NewSettingsServiceByOrm().ReloadSettings(), "settings");
  const auto start = global::NowUnix();
  Seed(db, accounts, dir / "chrome-data", start + 86400 * 30);

  // 1. A simulated day of passes every 30 s.
  std::atomic<std::int64_t> now{start};
  global::SetClockForTest([&] { return now.load(); });
  std::vector<int> perHour(24, 0);
  int open = 0, mostOpen = 0;
  services::SessionHealthWatch counting(db, [&](model::MediaAccount&) {
    mostOpen = std::max(mostOpen, ++open);
    ++perHour[static_cast<std::size_t>((now - start) / 3600)];
    --open;
    return true;
  });
  for (std::int64_t t = start; t < start + 86400; t += 30) {
    now = t;
    (void)counting.RunOnce(kUser);
  }
  global::ResetClockForTest();
  int rest = 0, restMax = 0;
  for (std::size_t h = 1; h < perHour.size(); ++h) {
    rest += perHour[h];
    restMax = std::max(restMax, perHour[h]);
  }
  std::printf("accounts: %d, waiting tasks: %d (a quarter resting after their daily limit)\n", accounts, accounts);
  std::printf("launches, first hour: %d (every account is new to the watch)\n", perHour[0]);
  std::printf("launches per hour after it: mean %.1f, most %d (limit: one per account per 6 h = %.1f, plus the\n"
              "  check before a day rest ends)\n",
              rest / 23.0, restMax, accounts / 6.0);
  std::printf("browsers open at once (simulated): %d\n", mostOpen);

  // 2. Real checks, on the watch's check browser and, for reference, on the browser that
  //    publishes (the same process, the same accounts).
  const auto check = RealChecks(db, realChecks, services::SessionBrowser::Check);
  const auto usual = RealChecks(db, realChecks, services::SessionBrowser::Usual);
  Print("check browser (the watch's)", check);
  Print("publishing browser (reference)", usual);
  std::printf("check / reference: time per check %.2f, PSS above idle %.2f, private above idle %.2f\n",
              check.PerCheck() / std::max(usual.PerCheck(), 1e-9), check.AboveMiB() / std::max(usual.AboveMiB(), 1e-9),
              check.PrivateAboveMiB() / std::max(usual.PrivateAboveMiB(), 1e-9));
  std::printf("watch: peak above idle / goal (300 MiB): %.2f; browsers alive at once: %d (goal 1)\n",
              check.AboveMiB() / 300.0, check.mostBrowsers);
  std::printf("browser setting: %s\n", browser.empty() ? "none (the first Chrome on PATH)" : browser.c_str());

  sim.Stop();
  orm::ResetSqliteDB();
  std::error_code ec;
  fs::current_path("/", ec);
  fs::remove_all(dir, ec);
  return 0;
}
