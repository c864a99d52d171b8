// Full DouYin video publish with every extra (topics, goods, cover, schedule) against the
// simulator with page pauses at 0: the wall time of ReleaseContent and the number of
// DevTools commands it sent, next to one plain page load measured in the same run.
//
// Commands are counted by wrapping send(): the driver writes each command as one JSON
// message beginning with {"id": over its socket to Chromium.
#include <dlfcn.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "browser_driver/ChromeDriver.h"
#include "config/Config.h"
#include "global/TimeFormat.h"
#include "media_release/DouYin.h"
#include "simulators/douyin/DouYinSimulator.h"

namespace {
// Publishes one video through the real adapter and a real browser, with the simulator running in
// this process. The send() defined below adds matching writes to this counter and passes the data
// on unchanged. The counter is not reset: main reads it before and after a measured section and
// uses the difference. Setup goes from simulator and configuration to browser, session cookie and
// adapter, and teardown releases them in the reverse direction, with the temporary directory last.
std::atomic<long> gCommands{0};
}

// A send defined in the executable is found before the C library's, so the driver's calls arrive
// here. C linkage keeps the name unmangled, which the match depends on.
extern "C" ssize_t send(int fd, const void* buf, size_t len, int flags) {
  using SendFn = ssize_t (*)(int, const void*, size_t, int);
  // RTLD_NEXT looks up the send that follows this one in the search order. Calling send by name
  // here would recurse without end.
  static SendFn real = reinterpret_cast<SendFn>(dlsym(RTLD_NEXT, "send"));
  // The length test comes first so that memcmp stays inside the buffer. A message split over
  // several calls counts once, through the call that holds its beginning.
  if (len > 6 && std::memcmp(buf, "{\"id\":", 6) == 0) {
    gCommands.fetch_add(1);
    // VORELINK_BENCH_TRACE=1 lists every command, to see where they go.
    static const bool trace = std::getenv("VORELINK_BENCH_TRACE") != nullptr;
    // Set at the first counted command, so trace times start there and not at program start.
    static const auto t0 = std::chrono::steady_clock::now();
    if (trace) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
      // The precision caps the line at 160 bytes and is also needed because the buffer has no
      // terminating zero.
      std::fprintf(stderr, "CDP %6ld %.*s\n", static_cast<long>(ms), static_cast<int>(std::min<size_t>(len, 160)),
                   static_cast<const char*>(buf));
    }
  }
  return real(fd, buf, len, flags);
}

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int main() {
  setenv("VORELINK_PAGE_SLEEP_SCALE", "0", 1);
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char tmpl[] = "/tmp/vorelink-douyin-bench-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  vorelink::simulators::douyin::DouYinSimulator sim;
  if (!sim.Start(0)) return 1;
  sim.WriteConfigFile((dir / "vorelink.json").string());
  if (!vorelink::config::LoadConfigFile((dir / "vorelink.json").string())) return 1;
  // Both media files are filler, 4096 and 64 bytes of the letter x, not a real video or image.
  std::ofstream(dir / "clip.mp4") << std::string(4096, 'x');
  std::ofstream(dir / "cover.png") << std::string(64, 'x');

  auto options = std::make_shared<vorelink::browser_driver::ChromeOptions>();
  options->Headless = true;
  options->ExecPath = "/usr/bin/chromium";
  options->UserDataDir = (dir / "profile").string();
  options->WindowSize = {1366, 900};
  auto created = vorelink::browser_driver::ChromeDriver::NewChromeDriver(options);
  if (!created) {
    std::fprintf(stderr, "browser: %s\n", created.error().Error().c_str());
    return 1;
  }
  std::shared_ptr<vorelink::browser_driver::ChromeDriver> driver(std::move(*created));
  driver->SetCookies({nlohmann::json{{"name", "sessionid_creator"},
                                     {"value", vorelink::simulators::douyin::DouYinSimulator::SessionCookieValue()},
                                     {"domain", "127.0.0.1"},
                                     {"path", "/"}}});
  auto adapter = vorelink::media_release::NewDouYinChrome(driver);
  if (!adapter) return 1;

  // Reference: one navigation to the creator home (the least a publish can cost).
  auto home = sim.Origin() + "/creator-micro/home";
  // This first load is left untimed, so the one-time costs of a first visit stay out of the
  // reference.
  driver->Navigate(home);
  auto refStart = Clock::now();
  long refCommandsStart = gCommands.load();
  driver->Navigate(home);
  double refMs = std::chrono::duration<double, std::milli>(Clock::now() - refStart).count();
  long refCommands = gCommands.load() - refCommandsStart;
  driver->Navigate(sim.Origin() + "/creator-micro/content/manage");

  vorelink::media_release_comm::ReleaseFile file;
  file.Title = "基准测试视频";
  file.Desc = "描述";
  file.Path = (dir / "clip.mp4").string();
  file.Tags = {"旅行", "美食"};
  file.TagsTopicsMin = file.TagsTopicsMax = 2;
  file.Goods = "https://haohuo.example/item?id=1";
  file.Cover = (dir / "cover.png").string();
  file.CrontabAt = vorelink::global::NowUnix() + 86400;

  // Read after the move to the manage page, so that load counts neither for the reference nor for
  // the publish.
  long commandsStart = gCommands.load();
  auto start = Clock::now();
  auto st = (*adapter)->ReleaseContent(file);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  long commands = gCommands.load() - commandsStart;

  std::printf("douyin publish: %s\n", st ? "ok" : st.error().Error().c_str());
  std::printf("ReleaseContent wall time     %8.0f ms  (goal < 3000 ms)\n", ms);
  std::printf("DevTools commands sent       %8ld\n", commands);
  std::printf("reference page load          %8.0f ms, %ld commands\n", refMs, refCommands);
  // With 2400 ms against a 300 ms page load the time ratio is 8.0. The command ratio falls back to
  // 0 when the reference sent no commands, which avoids a division by zero.
  std::printf("ratio publish / page load    %8.1f x time, %.1f x commands\n", ms / refMs,
              refCommands ? double(commands) / double(refCommands) : 0.0);
  // ms is turned into seconds first: 120 commands in 2400 ms is 50 per second.
  std::printf("commands per second          %8.1f\n", commands / (ms / 1000.0));

  (*adapter)->Close();
  adapter->reset();
  driver.reset();
  sim.Stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return st ? 0 : 1;
}
