#pragma once
// The fixed pauses that creator pages need between steps. Every such pause goes through
// PageSleep so that the simulator tests can shrink them with VORELINK_PAGE_SLEEP_SCALE
// (a non-negative factor, default 1; production never sets it).
#include <chrono>

#include "global/Context.h"

namespace vorelink::media_release_comm {

double PageSleepScale();
// The scaled duration of a page pause.
std::chrono::milliseconds PageSleepDuration(std::chrono::milliseconds d);
// Sleeps the scaled duration unless `ctx` ends first; true when the whole pause happened.
bool PageSleep(const global::Context& ctx, std::chrono::milliseconds d);

}  // namespace vorelink::media_release_comm
