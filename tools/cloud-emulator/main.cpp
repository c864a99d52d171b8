// cloud-emulator: the publisher's cloud service on the loopback interface, for tests and
// the demo. The first line on stdout names the address it listens on.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <pthread.h>

#include "CloudEmulator.h"
#include "config/Config.h"

namespace {

// The defaults named here are repeated by hand from main and from Options, so a change there must
// be made here too.
constexpr const char* kUsage =
    "Usage of cloud-emulator:\n"
    "  -port N            port on 127.0.0.1 (0 picks a free one; default 9400)\n"
    "  -user phone:pass   a user the cloud knows (repeatable)\n"
    "  -version N         release number of the latest version (default 132)\n"
    "  -title T           title of the latest version\n"
    "  -token-ttl S       token lifetime in seconds (0: never expires; default 604800)\n"
    "  -config FILE       configuration file with the payload key (default vorelink.json)\n"
    "Control endpoints (JSON bodies, for tests and the demo):\n"
    "  POST /control/oauth-code {\"state\",\"code\"}     code relayed by GET /kuaishou-code\n"
    "  GET  /kuaishou-login?code=&state=              the open platform's redirect: keeps the code\n"
    "  POST /control/fail {\"count\",\"mode\":\"refuse|hang|raw\",\"code\",\"msg\",\"body\"}\n"
    "  POST /control/release                          ends hanging calls\n"
    "  POST /control/token {\"token\",\"action\":\"expire|disable\"}\n"
    "  POST /control/version {\"id\",\"title\",\"url\",\"content\"}\n"
    "  POST /control/user {\"phone\",\"password\"}\n"
    "  POST /control/reset                            forgets recorded requests\n"
    "  GET  /control/requests, GET /control/pushed\n";

// True only if the whole text is a number that fits: "12x" stops after 2 of 3 characters and
// fails, while empty or too large input throws and is caught. out may have changed even when the
// result is false.
bool ParseInt(const std::string& text, long long& out) {
  try {
    std::size_t used = 0;
    out = std::stoll(text, &used);
    return used == text.size();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// Exits with 2 for a bad option, 1 when the configuration or the port fails, and 0 after help or a
// stop signal.
int main(int argc, char** argv) {
  using vorelink::cloud_emulator::CloudEmulator;
  vorelink::cloud_emulator::Options options;
  long long port = 9400;
  std::string configPath = "vorelink.json";
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    while (name.starts_with("-")) name.erase(0, 1);
    std::string value;
    // Splits at the first "=", so -title=a=b gives the title "a=b".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    } else if (name != "h" && name != "help") {
      if (i + 1 >= args.size()) {
        std::cerr << "missing value for -" << name << "\n" << kUsage;
        return 2;
      }
      // Takes the next argument whatever it looks like, so a value may begin with a dash.
      value = args[++i];
    }
    long long number = 0;
    if (name == "h" || name == "help") {
      std::cout << kUsage;
      // A value that fails its check falls through to the last branch, so -port 70000 is reported
      // as an invalid option.
      return 0;
    } else if (name == "port" && ParseInt(value, number) && number >= 0 && number <= 65535) {
      port = number;
    } else if (name == "user" && value.find(':') != std::string::npos && value.find(':') > 0) {
      // The first colon divides the two: "a:b:c" is phone "a" with password "b:c". The phone must
      // not be empty; the password may be.
      options.users.emplace_back(value.substr(0, value.find(':')), value.substr(value.find(':') + 1));
    } else if (name == "version" && ParseInt(value, number)) {
      options.versionNum = number;
    } else if (name == "title") {
      options.versionTitle = value;
    } else if (name == "token-ttl" && ParseInt(value, number)) {
      options.tokenTtlSeconds = number;
    } else if (name == "config") {
      configPath = value;
    } else {
      std::cerr << "invalid option -" << name << " " << value << "\n" << kUsage;
      return 2;
    }
  }
  // Must come before the emulator is built, since its constructor reads the payload key from the
  // configuration.
  if (auto loaded = vorelink::config::LoadConfigFile(configPath); !loaded) {
    std::cerr << loaded.error().Error() << "\n";
    return 1;
  }

  // Signals are taken by sigwait below, so every thread must start with them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // New threads inherit this mask, so it is set before Start creates the server thread; otherwise
  // a signal could end the process there.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  CloudEmulator emulator(options);
  auto bound = emulator.Start("127.0.0.1", static_cast<int>(port));
  if (!bound) {
    std::cerr << bound.error().Error() << "\n";
    return 1;
  }
  // Printed once the port is bound, so -port 0 shows the real number. endl flushes, so a reader on
  // a pipe gets the line at once.
  std::cout << "cloud-emulator listening on " << emulator.BaseUrl() << std::endl;

  int received = 0;
  // Blocks the main thread until SIGINT or SIGTERM arrives, while the emulator serves on its own
  // threads.
  sigwait(&stopSignals, &received);
  emulator.Stop();
  return 0;
}
