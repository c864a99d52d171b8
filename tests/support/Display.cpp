/*
 * Reuses the display named by the environment or starts an Xvfb process, which the destructor ends
 * only if this object started it.
 */
#include "support/Display.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace vorelink::testing {

VirtualDisplay::VirtualDisplay(int first) {
  if (const char* d = std::getenv("DISPLAY"); d && *d) {
    ok_ = true;
    return;
  }
  // The process id spreads parallel suites over 400 numbers from `first`.
  const int display = first + static_cast<int>(::getpid() % 400);
  // With `first` 90 and process id 12345, the remainder is 345 and the name is ":435".
  const std::string name = ":" + std::to_string(display);
  std::vector<std::string> args = {"Xvfb", name, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
  // The pointers refer to the strings in `args`, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (::posix_spawnp(&server_, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0) {
    server_ = -1;
    return;
  }
  const std::filesystem::path socket = "/tmp/.X11-unix/X" + std::to_string(display);
  // The socket file appears once the server is up; the wait lasts about 5 seconds at most (100
  // times 50 ms).
  for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::setenv("DISPLAY", name.c_str(), 1);
  ok_ = true;
}

VirtualDisplay::~VirtualDisplay() {
  if (server_ <= 0) return;
  ::kill(server_, SIGTERM);
  ::waitpid(server_, nullptr, 0);
  ::unsetenv("DISPLAY");
}

}  // namespace vorelink::testing
