#pragma once
// The standard user of the cloud emulator: the account the console, the runner and the
// account suites log in as. Header only: the suites that use it link the emulator anyway,
// and not all of them link this folder's libraries.
#include "CloudEmulator.h"

namespace vorelink::testing {

inline constexpr const char* kConsolePhone = "13800000000";
inline constexpr const char* kConsolePassword = "secret";

// The cloud emulator's options with the standard user registered.
inline cloud_emulator::Options StandardCloudUser() {
  cloud_emulator::Options o;
  o.users = {{kConsolePhone, kConsolePassword}};
  return o;
}

}  // namespace vorelink::testing
