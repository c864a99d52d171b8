// Launch, round trips, insertion-to-WaitVisible and close of our driver, against
// puppeteer-core on the same Chromium measured in the same run. Prints medians and ratios
// (ours / puppeteer; below 1 is faster).
//   browser_driver_bench [runs]     RUNS, TRIPS, WAITS and CHROME in the environment also apply
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser_driver/ChromeDriver.h"

using namespace vorelink::browser_driver;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Runs one browser session per round on each side and pools the timings. main alternates RunOurs,
// which drives our browser inside this process, with RunPuppeteer, which starts a Node script and
// reads its timings back as JSON. Append adds the results of a round to the running Samples, and
// the closing table is made from the medians of those pools. Once the Node side has failed it is
// not tried again, and the table then shows our column alone.
double Ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The vector is taken by value because sorting would otherwise reorder the caller's samples. An
// even count averages the two middle values: 1, 2, 4, 9 gives 3. An empty list gives 0.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// An unset variable gives def, but text that does not start with a number gives 0 through atoi.
int EnvInt(const char* name, int def) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : def;
}

struct Samples {
  std::vector<double> launch, close, roundTrips, wait;
};

Samples RunOurs(int runs, int trips, int waits) {
  constexpr int kInsertDelay = 50;
  Samples s;
  for (int r = 0; r < runs; ++r) {
    auto o = std::make_shared<ChromeOptions>();
    o->Headless = true;
    o->ExecPath = std::getenv("CHROME") ? std::getenv("CHROME") : "/usr/bin/chromium";
    o->Timeout = std::chrono::seconds(60);
    auto t0 = Clock::now();
    auto d = ChromeDriver::NewChromeDriver(o);
    if (!d) {
      fmt::print(stderr, "launch failed: {}\n", d.error().Error());
      std::exit(1);
    }
    // The launch clock runs on until a first evaluation has returned, so the sample covers a
    // browser that can answer and not merely a started process.
    json v;
    (void)(*d)->Evaluate("1", &v);
    s.launch.push_back(Ms(t0));

    t0 = Clock::now();
    for (int i = 0; i < trips; ++i) (void)(*d)->Evaluate("1", &v);
    // One sample is the total of all trips in the run, so the figure grows with TRIPS.
    s.roundTrips.push_back(Ms(t0));

    // Clearing the body removes the #el left by the previous pass. Without that, WaitVisible could
    // match the old element at once.
    for (int i = 0; i < waits; ++i) {
      (void)(*d)->Evaluate("document.body.innerHTML = ''", &v);
      t0 = Clock::now();
      (void)(*d)->Evaluate(fmt::format("setTimeout(() => {{ const d = document.createElement('div'); d.id = 'el';"
                                       " d.textContent = 'x'; document.body.appendChild(d); }}, {})",
                                       kInsertDelay),
                           &v);
      if (auto st = (*d)->WaitVisible("#el"); !st) fmt::print(stderr, "wait failed: {}\n", st.error().Error());
      // The page's own timer delay is taken off: a wait that ends 58 ms after t0 counts as 8 ms.
      s.wait.push_back(Ms(t0) - kInsertDelay);
    }

    t0 = Clock::now();
    (*d)->Close_IF_RemoveUserDdata();
    s.close.push_back(Ms(t0));
  }
  return s;
}

bool RunPuppeteer(int runs, Samples& out) {
  auto script = std::string(VORELINK_BENCH_DIR) + "/puppeteer_bench.js";
  // RUNS is set for this command alone; the rest of the environment is inherited from this
  // process.
  auto cmd = fmt::format("RUNS={} node '{}'", runs, script);
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return false;
  std::string text;
  char buf[4096];
  while (auto n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  if (::pclose(p) != 0) return false;
  // The last argument turns parse exceptions off, so malformed output comes back as a discarded
  // value and ends in false.
  auto j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return false;
  out.launch = j["launch"].get<std::vector<double>>();
  out.close = j["close"].get<std::vector<double>>();
  out.roundTrips = j["roundTrips"].get<std::vector<double>>();
  out.wait = j["wait"].get<std::vector<double>>();
  return true;
}

}  // namespace

void Append(Samples& into, const Samples& from) {
  into.launch.insert(into.launch.end(), from.launch.begin(), from.launch.end());
  into.close.insert(into.close.end(), from.close.begin(), from.close.end());
  into.roundTrips.insert(into.roundTrips.end(), from.roundTrips.begin(), from.roundTrips.end());
  into.wait.insert(into.wait.end(), from.wait.begin(), from.wait.end());
}

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : EnvInt("RUNS", 5);
  int trips = EnvInt("TRIPS", 1000);
  int waits = EnvInt("WAITS", 20);
  fmt::print("runs: {} (alternating), {} round trips, {} waits per run\n", runs, trips, waits);
  // The two sides take turns, one browser each, so that a change in the machine's load
  // falls on both alike instead of on whichever ran second.
  Samples ours, ref;
  bool haveRef = true;
  for (int r = 0; r < runs; ++r) {
    Append(ours, RunOurs(1, trips, waits));
    Samples one;
    if (haveRef && RunPuppeteer(1, one)) Append(ref, one);
    else haveRef = false;
  }
  if (!haveRef) fmt::print(stderr, "puppeteer-core reference unavailable (npm ci in the project root)\n");

  fmt::print("{:<32} {:>12} {:>14} {:>8}  goal\n", "median (ms)", "vorelink", "puppeteer-core", "ratio");
  // The goal is printed beside the ratio and does not affect the exit code. A reference median of
  // 0 prints dashes, which also avoids dividing by it.
  auto row = [&](const char* name, const std::vector<double>& a, const std::vector<double>& b, double goal) {
    double ma = Median(a), mb = Median(b);
    if (haveRef && mb > 0) fmt::print("{:<32} {:>12.2f} {:>14.2f} {:>8.2f}  <= {:.1f}\n", name, ma, mb, ma / mb, goal);
    else fmt::print("{:<32} {:>12.2f} {:>14} {:>8}  <= {:.1f}\n", name, ma, "-", "-", goal);
  };
  row("launch to first evaluation", ours.launch, ref.launch, 1.0);
  row(fmt::format("{} Runtime.evaluate", trips).c_str(), ours.roundTrips, ref.roundTrips, 0.7);
  row("insertion to WaitVisible", ours.wait, ref.wait, 0.7);
  row("close", ours.close, ref.close, 1.0);
  return 0;
}
