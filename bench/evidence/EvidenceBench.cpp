// What keeping failure evidence costs a publish, in real headless Chromium against the
// DouYin simulator with page pauses at 0.
//
// Four kinds of item run in turn, several rounds, in one browser: a failed item (the
// cover upload answers 500) with and without the evidence observer installed, and a
// successful item with and without it. Printed, as medians: the item's wall time for each
// kind, the time spent inside the observer (the screenshot, the HTML and the write), the
// difference that capturing makes to a failed item (goal < 1 s) and to a successful one,
// and how often the observer ran for successful items (goal 0: the capture path is never
// entered, so a successful item pays nothing but scheduling noise).
//
// Run by hand: build/bench/evidence/evidence_bench [rounds]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser_driver/ChromeDriver.h"
#include "config/Config.h"
#include "media_release/DouYin.h"
#include "media_release/media_release_comm/FailureEvidence.h"
#include "services/EvidenceStore.h"
#include "simulators/douyin/DouYinSimulator.h"

namespace fs = std::filesystem;
using namespace vorelink;
using Clock = std::chrono::steady_clock;

namespace {

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (!std::getenv("VORELINK_PAGE_SLEEP_SCALE")) ::setenv("VORELINK_PAGE_SLEEP_SCALE", "0", 1);
  const fs::path dir = fs::temp_directory_path() / ("vorelink-bench-evidence-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);

  simulators::douyin::DouYinSimulator sim;
  if (!sim.Start(0)) {
    std::fprintf(stderr, "simulator did not start\n");
    return 1;
  }
  sim.WriteConfigFile((dir / "vorelink.json").string());
  if (!config::LoadConfigFile((dir / "vorelink.json").string())) return 1;
  std::ofstream(dir / "clip.mp4") << std::string(4096, 'x');
  std::ofstream(dir / "cover.png") << std::string(64, 'x');

  // As the runner opens a publishing browser: headless, 2080 x 1440 (the screenshot's size).
  auto options = std::make_shared<browser_driver::ChromeOptions>();
  options->Headless = true;
  options->WindowSize = {2080, 1440};
  options->UserDataDir = (dir / "profile").string();
  auto created = browser_driver::ChromeDriver::NewChromeDriver(options);
  if (!created) {
    std::fprintf(stderr, "browser: %s\n", created.error().Error().c_str());
    return 1;
  }
  std::shared_ptr<browser_driver::ChromeDriver> driver(std::move(*created));
  (void)driver->SetCookies({nlohmann::json{{"name", "sessionid_creator"},
                                           {"value", simulators::douyin::DouYinSimulator::SessionCookieValue()},
                                           {"domain", "127.0.0.1"},
                                           {"path", "/"}}});
  auto adapter = media_release::NewDouYinChrome(driver);
  if (!adapter) {
    std::fprintf(stderr, "adapter: %s\n", adapter.error().Error().c_str());
    return 1;
  }

  // The evidence observer as the services install it, timed from outside.
  auto evidence = services::NewFailureEvidenceObserver(services::EvidenceStore(dir / "evidence"));
  std::vector<double> insideMs;
  std::atomic<int> calls{0};
  bool succeeding = false;
  int callsOnSuccess = 0;
  media_release_comm::FailureObserver timed = [&](const media_release_comm::FailureContext& c) {
    ++calls;
    if (succeeding) ++callsOnSuccess;
    const auto t0 = Clock::now();
    evidence(c);
    insideMs.push_back(MsSince(t0));
  };

  std::uint64_t itemID = 0;
  bool unexpected = false;
  auto item = [&](bool fail, bool capture) {
    auto simOptions = sim.Options();
    simOptions.CoverCommitStatus = fail ? 500 : 200;
    sim.SetOptions(simOptions);
    media_release_comm::SetFailureObserver(capture ? timed : nullptr);
    succeeding = !fail;
    (void)driver->Navigate(sim.Origin() + "/creator-micro/content/manage");
    media_release_comm::ReleaseFile file;
    file.Title = "证据基准";
    file.Desc = "描述";
    file.Path = (dir / "clip.mp4").string();
    file.Cover = (dir / "cover.png").string();
    ++itemID;
    file.ExtData = nlohmann::json{{services::kEvidenceItemKey, itemID}, {services::kEvidenceRunKey, itemID}};
    const auto t0 = Clock::now();
    auto st = (*adapter)->ReleaseContent(file);
    const double ms = MsSince(t0);
    if (static_cast<bool>(st) == fail) {
      std::fprintf(stderr, "item %llu: expected %s, got %s\n", static_cast<unsigned long long>(itemID),
                   fail ? "a failure" : "success", st ? "success" : st.error().Error().c_str());
      unexpected = true;
    }
    media_release_comm::SetFailureObserver(nullptr);
    return ms;
  };

  // One of each first: the page and the disk caches warm up outside the figures.
  for (bool fail : {true, false}) {
    for (bool capture : {true, false}) (void)item(fail, capture);
  }
  insideMs.clear();
  const int warmCalls = calls.load();
  std::vector<double> failedCapture, failedPlain, okCapture, okPlain;
  for (int r = 0; r < rounds; ++r) {
    // The order turns each round so that no kind always follows the same one.
    const bool captureFirst = r % 2 == 0;
    for (bool capture : {captureFirst, !captureFirst}) {
      (capture ? failedCapture : failedPlain).push_back(item(true, capture));
      (capture ? okCapture : okPlain).push_back(item(false, capture));
    }
  }

  const double failedAdds = Median(failedCapture) - Median(failedPlain);
  const double okAdds = Median(okCapture) - Median(okPlain);
  std::printf("rounds: %d (median of each kind; page pauses scale %s)\n", rounds,
              std::getenv("VORELINK_PAGE_SLEEP_SCALE"));
  std::printf("failed item, evidence kept        %8.0f ms\n", Median(failedCapture));
  std::printf("failed item, no observer          %8.0f ms\n", Median(failedPlain));
  std::printf("  capture adds                    %8.0f ms  (goal < 1000 ms; ratio to goal %.2f)\n", failedAdds,
              failedAdds / 1000.0);
  std::printf("  time inside the observer        %8.0f ms  (median of %zu, most %.0f ms)\n", Median(insideMs),
              insideMs.size(), insideMs.empty() ? 0.0 : *std::ranges::max_element(insideMs));
  std::printf("successful item, observer set     %8.0f ms\n", Median(okCapture));
  std::printf("successful item, no observer      %8.0f ms\n", Median(okPlain));
  std::printf("  difference                      %8.0f ms  (noise: the capture path was entered %d times)\n", okAdds,
              callsOnSuccess);
  std::printf("observer calls: %d for %zu failed items with it set\n", calls.load() - warmCalls, failedCapture.size());

  adapter->reset();
  driver.reset();
  sim.Stop();
  std::error_code ec;
  fs::current_path("/", ec);
  fs::remove_all(dir, ec);
  return unexpected || callsOnSuccess != 0 ? 1 : 0;
}
