#pragma once
// Polling for a condition that another thread or process makes true.
#include <chrono>
#include <functional>

namespace vorelink::testing {

// Checks `pred` until it holds or `timeout` has passed; returns its last answer. The check
// runs every `interval`, and once more at the end, so a condition that holds at the
// deadline counts.
bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = std::chrono::milliseconds(10));

}  // namespace vorelink::testing
