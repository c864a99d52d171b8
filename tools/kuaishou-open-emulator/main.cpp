// kuaishou-open-emulator: the KuaiShou open platform on the loopback interface, for tests,
// the benchmark and the demo. The first line on stdout names the address it listens on.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include <pthread.h>

#include "KuaiShouOpenEmulator.h"

namespace {

constexpr const char* kUsage =
    "Usage of kuaishou-open-emulator:\n"
    "  -port N          port on 127.0.0.1 (0 picks a free one; default 9600)\n"
    "  -app-id ID       application id the platform accepts\n"
    "  -app-secret S    application secret the platform accepts\n"
    "  -access-ttl S    access-token lifetime in seconds (default 172800)\n"
    "  -auto-grant      the authorisation page grants at once\n"
    "Control endpoints (JSON bodies):\n"
    "  POST /control/fault {\"kind\":\"business|http|slow|answer|garbage\",\"path\",\"count\",\"result\",\"message\",\"status\",\"delayMs\"}\n"
    "       kinds with preset answers: busy (503 系统繁忙), rate-limit (429), server-error (500),\n"
    "       invalid-grant (the refresh token refused)\n"
    "  POST /control/clear-faults, /control/expire-access {\"access_token\"}, /control/expire-refresh\n"
    "  POST /control/grant {\"state\"}, /control/auto-grant {\"on\"}, /control/reset\n"
    "  GET  /control/calls, GET /control/videos\n";

}  // namespace

// Exits with 0 after a stop signal or the help text, 1 when the address can't be bound, and 2 for
// bad arguments.
int main(int argc, char** argv) {
  vorelink::ks_open_emulator::Options options;
  int port = 9600;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Leading dashes are all dropped, so "-port" and "--port" are the same option.
    std::string name = args[i];
    while (name.starts_with("-")) name.erase(0, 1);
    if (name == "h" || name == "help") {
      std::cout << kUsage;
      return 0;
    }
    // The only setting without a value, so it must be handled before the check that another
    // argument follows.
    if (name == "auto-grant") {
      options.autoGrant = true;
      continue;
    }
    if (i + 1 >= args.size()) {
      std::cerr << "missing value for -" << name << "\n" << kUsage;
      return 2;
    }
    // Moves i past the value, which is taken as it is even if it begins with a dash.
    std::string value = args[++i];
    // stoi and stoll throw on text that isn't a number or doesn't fit; the catch turns both into a
    // usage error.
    try {
      if (name == "port") {
        port = std::stoi(value);
      } else if (name == "app-id") {
        options.appId = value;
      } else if (name == "app-secret") {
        options.appSecret = value;
      } else if (name == "access-ttl") {
        options.accessTtl = std::stoll(value);
      } else {
        std::cerr << "invalid option -" << name << "\n" << kUsage;
        return 2;
      }
    } catch (const std::exception&) {
      std::cerr << "invalid value for -" << name << ": " << value << "\n" << kUsage;
      return 2;
    }
  }

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Must come before Start: new threads inherit the mask, so no server thread takes the signal and
  // it stays pending for sigwait.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  vorelink::ks_open_emulator::KuaiShouOpenEmulator emulator(options);
  auto bound = emulator.Start("127.0.0.1", port);
  if (!bound) {
    std::cerr << bound.error().Error() << "\n";
    return 1;
  }
  // Printed once the port is bound, so with -port 0 it shows the real port. endl flushes, so a
  // parent process reading a pipe gets the line at once.
  std::cout << "kuaishou-open-emulator listening on " << emulator.BaseUrl() << std::endl;
  int received = 0;
  // Blocks the main thread until SIGINT or SIGTERM arrives; shutdown then runs as ordinary code,
  // not inside a signal handler.
  sigwait(&stopSignals, &received);
  emulator.Stop();
  return 0;
}
