/*
 * Polls against a steady clock, so system time changes do not affect the wait; a zero timeout
 * still gets the final check.
 */
#include "support/Eventually.h"

#include <thread>

namespace vorelink::testing {

bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(interval);
  }
  return pred();
}

}  // namespace vorelink::testing
