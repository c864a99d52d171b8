// Stand-alone simulator for manual runs and demos: `platform-simulator douyin -port N`.
// Prints the origin as the first line of standard output and serves until SIGINT/SIGTERM.
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

#include "simulators/douyin/DouYinSimulator.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "douyin") != 0) {
    std::cerr << "usage: platform-simulator douyin [-port N] [-layout new|old]\n";
    return 2;
  }
  vorelink::simulators::douyin::DouYinSimOptions options;
  int port = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    while (!name.empty() && name.front() == '-') name.erase(0, 1);
    std::string value = argv[i + 1];
    if (name == "port") {
      port = std::stoi(value);
    } else if (name == "layout") {
      options.NewLayout = value != "old";
    } else {
      std::cerr << "unknown option " << argv[i] << "\n";
      return 2;
    }
  }
  // Block the stop signals before the server thread starts so that only sigwait sees them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  vorelink::simulators::douyin::DouYinSimulator sim(options);
  if (!sim.Start(port)) {
    std::cerr << "cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::cout << sim.Origin() << std::endl;
  int sig = 0;
  sigwait(&set, &sig);
  sim.Stop();
  return 0;
}
