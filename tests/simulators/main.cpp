// platform-simulator <platform>: serves one platform's simulator for manual runs, the
// demo and scripted tests. The first line of standard output is the main host's origin;
// one "endpoint <key> <origin>" line per configuration key follows. Serves until
// SIGINT/SIGTERM.
#include <csignal>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pthread.h>

#include "simulators/acfun/AcFunSimulator.h"
#include "simulators/baijiahao/BaiJiaHaoSimulator.h"
#include "simulators/bilibili/BiliBiliSimulator.h"
#include "simulators/douyin/DouYinSimulator.h"
#include "simulators/kuaishou/KuaiShouSimulator.h"
#include "simulators/shipin/ShiPinSimulator.h"
#include "simulators/toutiao/TouTiaoSimulator.h"
#include "simulators/xiaohongshu/XiaoHongShuSimulator.h"
#include "simulators/zhihu/ZhiHuSimulator.h"
#include "simulators/xigua/XiGuaSimulator.h"

namespace {

using vorelink::simulators::SimServer;

// Maps each accepted platform name to its factory. Factories rather than simulators are stored, so
// only the chosen one is ever built. The table is made on the first call and lives until exit,
// which keeps the returned reference valid.
const std::map<std::string, std::function<std::unique_ptr<SimServer>()>>& Platforms() {
  static const std::map<std::string, std::function<std::unique_ptr<SimServer>()>> platforms = {
      {"acfun", vorelink::simulators::acfun::NewAcFunSimulator},
      {"baijiahao", vorelink::simulators::baijiahao::NewBaiJiaHaoSimulator},
      {"bilibili", vorelink::simulators::bilibili::NewBiliBiliSimulator},
      {"douyin", vorelink::simulators::douyin::NewDouYinSimulator},
      {"kuaishou", vorelink::simulators::kuaishou::NewKuaiShouSimulator},
      {"shipin", vorelink::simulators::shipin::NewShiPinSimulator},
      {"toutiao", vorelink::simulators::toutiao::NewTouTiaoSimulator},
      {"xiaohongshu", vorelink::simulators::xiaohongshu::NewXiaoHongShuSimulator},
      {"xiaohongshu_shangjia", vorelink::simulators::xiaohongshu::NewXiaoHongShuShangjiaSimulator},
      {"zhihu", vorelink::simulators::zhihu::NewZhiHuSimulator},
      {"xigua", vorelink::simulators::xigua::NewXiGuaSimulator},
  };
  return platforms;
}

// Writes to standard error, because scripts read the origin and endpoint lines from standard
// output.
void Usage() {
  std::cerr << "usage: platform-simulator <platform> [-port N] [-config FILE] [-knob name=JSON]... [-layout new|old]\n"
               "  platforms:";
  for (const auto& [name, factory] : Platforms()) std::cerr << " " << name;
  std::cerr << "\n"
               "  -port N       port of the main host on 127.0.0.1 (0, the default, picks a free one)\n"
               "  -config FILE  write this simulator's endpoints into FILE (other content is kept)\n"
               "  -knob n=JSON  override a knob, e.g. -knob uploadDelayMs=0 (a bare word is a text)\n"
               "  -layout old   DouYin's old page layout (the knob newLayout=false)\n"
               "  Knobs and records over HTTP: GET/POST /sim/knobs, GET /sim/records, POST /sim/scan, POST /sim/reset\n";
}

}  // namespace

int main(int argc, char** argv) {
  // The count is tested first, so argv[1] is not looked up when it is missing. Exit code 2 marks a
  // bad command line, 1 a failure while starting.
  if (argc < 2 || !Platforms().contains(argv[1])) {
    Usage();
    return 2;
  }
  auto sim = Platforms().at(argv[1])();
  int port = 0;
  std::string configPath;
  // Starts as an object, not null, so a run without options still merges an empty set.
  nlohmann::json knobs = nlohmann::json::object();
  for (int i = 2; i < argc; ++i) {
    std::string name = argv[i];
    while (!name.empty() && name.front() == '-') name.erase(0, 1);
    if (i + 1 >= argc) {
      std::cerr << "missing value for -" << name << "\n";
      Usage();
      return 2;
    }
    // Takes the value and moves i past it, so the loop's own step lands on the next option name.
    std::string value = argv[++i];
    if (name == "port") {
      try {
        port = std::stoi(value);
      } catch (const std::exception&) {
        // Text that is no number, or one too large for an int, becomes -1 and fails the range
        // check below.
        port = -1;
      }
      if (port < 0 || port > 65535) {
        std::cerr << "invalid port " << value << "\n";
        return 2;
      }
    } else if (name == "config") {
      configPath = value;
    } else if (name == "layout") {
      // Shares its key with "-knob newLayout=...", so whichever comes later on the command line
      // wins.
      knobs["newLayout"] = value != "old";
    } else if (name == "knob" && value.find('=') != std::string::npos && value.find('=') > 0) {
      // Splits at the first '=', so the value may contain more of them. "uploadDelayMs=0" stores
      // the number 0, while "landing=none" is not valid JSON and stores the text "none".
      auto eq = value.find('=');
      auto parsed = nlohmann::json::parse(value.substr(eq + 1), nullptr, false);
      knobs[value.substr(0, eq)] = parsed.is_discarded() ? nlohmann::json(value.substr(eq + 1)) : parsed;
    } else {
      std::cerr << "unknown option -" << name << " " << value << "\n";
      Usage();
      return 2;
    }
  }
  sim->MergeKnobs(knobs);

  // Block the stop signals before the server threads start so that only sigwait sees them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (!sim->Start(port)) {
    std::cerr << "cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  // Runs after Start because with port 0 the real port is known only once the server listens. A
  // failure here leaves standard output empty.
  if (!configPath.empty() && !sim->WriteConfigFile(configPath)) {
    std::cerr << "cannot write " << configPath << "\n";
    sim->Stop();
    return 1;
  }
  std::cout << sim->Origin() << "\n";
  for (const auto& [key, origin] : sim->Endpoints()) std::cout << "endpoint " << key << " " << origin << "\n";
  // Output to a pipe is buffered and the process now waits, so without the flush a reading script
  // could hang.
  std::cout << std::flush;
  int sig = 0;
  // Holds the main thread while the server threads work. Stop then runs as ordinary code, not
  // inside a signal handler.
  sigwait(&set, &sig);
  sim->Stop();
  return 0;
}
