/*
 * Scales page pauses by a factor from the environment and sleeps them under a context that can cut
 * them short.
 */
#include "media_release/media_release_comm/PageSleep.h"

#include <cstdlib>
#include <string>

namespace vorelink::media_release_comm {

double PageSleepScale() {
  // Read once per process; later changes of the variable have no effect.
  static const double scale = [] {
    const char* text = std::getenv("VORELINK_PAGE_SLEEP_SCALE");
    if (text == nullptr || *text == '\0') return 1.0;
    try {
      double v = std::stod(text);
      // 0 is accepted and removes the pauses; a negative factor falls back to 1.
      return v >= 0 ? v : 1.0;
    } catch (...) {
      return 1.0;
    }
  }();
  return scale;
}

std::chrono::milliseconds PageSleepDuration(std::chrono::milliseconds d) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(d.count()) * PageSleepScale()));
}

bool PageSleep(const global::Context& ctx, std::chrono::milliseconds d) {
  auto scaled = PageSleepDuration(d);
  // Without a sleep, the result must still report an ended context.
  if (scaled.count() <= 0) return !ctx.Done();
  return ctx.Sleep(scaled);
}

}  // namespace vorelink::media_release_comm
