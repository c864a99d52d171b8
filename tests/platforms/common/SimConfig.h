#pragma once
// The configuration is the process's own, and a simulator's file names its platform's
// endpoints only. A test environment puts its file in force whenever a test asks for the
// environment, so that the suites of several platforms can run in one process (the shared
// adapter program unfiltered) without one platform's tests reaching another's simulator.
#include <mutex>
#include <stdexcept>
#include <string>

#include "config/Config.h"

namespace vorelink::testing_platforms {

inline void UseConfigFile(const std::string& path) {
  static std::mutex mu;
  static std::string inForce;
  std::lock_guard lock(mu);
  if (inForce == path) return;
  auto loaded = config::LoadConfigFile(path);
  if (!loaded) throw std::runtime_error(loaded.error().Error());
  inForce = path;
}

}  // namespace vorelink::testing_platforms
